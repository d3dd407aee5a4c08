// Non-local means of the linear luminance, compared in perceptual units (lib_nlm).
#define NLM_LINEAR 1
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D noise;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 3, std430) readonly buffer Prm { NrNlmPrm prm; };
// With prm.diff set, also the coarser level's difference (lib_nlm's nl_diff_store).
layout(set = 0, binding = 4) uniform texture2D coarse;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D diff;
//@code
layout(local_size_x = 16, local_size_y = 8) in;

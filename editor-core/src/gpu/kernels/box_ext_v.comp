// The extended mean along columns by sliding sums (lib_slide).
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Prm { BoxPrm prm; };
#define SLIDE_ROWS 0
#define SLIDE_EXT 1
//@code
layout(local_size_x = 64, local_size_y = 1) in;

// Turns a scanned negative layer into its positive: stored values to RGB in the document's space,
// through the scan conversion (defined in sRGB), then back into the mode's encoding. Alpha passes
// through. prm: document and sRGB spaces (SpacesPrm). scn: the scan table.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D out_;
layout(set = 0, binding = 2, std430) readonly buffer Prm { SpacesPrm prm; };
layout(set = 0, binding = 3, std430) readonly buffer Scn { float scn[]; };
layout(set = 0, binding = 4, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(out_)))) return;
  vec4 s = texelFetch(src, at(q, textureSize(src, 0)), 0);
  Space doc = sp_read(prm.document);
  vec3 positive = sc_in_space(sp_to_rgb(doc, s.rgb), prm);
  imageStore(out_, q, vec4(sp_from_rgb(doc, positive), s.a));
}

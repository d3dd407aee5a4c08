// Placeholder until its pass is built: the table name with its workgroup size, the parameters
// and the part window its libraries read.
layout(set = 0, binding = 0, std430) readonly buffer Prm { float prm[]; };
layout(set = 0, binding = 1, std430) readonly buffer Win { int win[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {}

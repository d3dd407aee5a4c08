// Placeholder until its pass is built: the table name with its workgroup size and the
// parameters its library reads.
layout(set = 0, binding = 0, std430) readonly buffer Prm { float prm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {}

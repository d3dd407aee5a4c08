// Placeholder until its pass is built: the table name with its workgroup size and the part
// window its libraries read.
layout(set = 0, binding = 0, std430) readonly buffer Win { WinPrm win; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {}

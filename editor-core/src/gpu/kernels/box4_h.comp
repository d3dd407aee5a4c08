// Placeholder until its pass is built: the table name with its workgroup size.
layout(local_size_x = 64, local_size_y = 1) in;
void main() {}

// Placeholder until its pass is built: the table name with its workgroup size.
layout(local_size_x = 16, local_size_y = 16) in;
void main() {}

// The least body that compiles: a name in the table with nothing to compute.
layout(local_size_x = 256, local_size_y = 1) in;
void main() {}

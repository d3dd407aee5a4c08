// lib_box2d: filled in with the kernels that use it.

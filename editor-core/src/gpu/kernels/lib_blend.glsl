// lib_blend: filled in with the kernels that use it.

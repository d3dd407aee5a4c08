// lib_mode: filled in with the kernels that use it.

// lib_film: filled in with the kernels that use it.

// lib_guided: filled in with the kernels that use it.

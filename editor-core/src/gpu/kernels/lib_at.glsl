// lib_at: filled in with the kernels that use it.

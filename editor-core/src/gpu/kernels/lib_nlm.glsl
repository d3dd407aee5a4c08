// lib_nlm: filled in with the kernels that use it.

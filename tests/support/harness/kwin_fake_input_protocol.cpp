// The protocol's tables as wayland-scanner writes them, read as C++: the
// header first gives them external linkage (their hidden visibility then
// comes too late to matter in an executable).
#include "fake-input-client-protocol.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#include "fake-input-protocol.c"
#pragma GCC diagnostic pop

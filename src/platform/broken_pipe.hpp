#pragma once

// Writing to a pipe or socket whose reader has gone: the process goes on and
// the write fails with EPIPE, instead of the process being killed.

namespace holvex::platform {

// Process-wide; call once at process start, before any other thread runs.
// Programs started afterwards begin with the default behaviour.
void ignore_broken_pipe();

}  // namespace holvex::platform

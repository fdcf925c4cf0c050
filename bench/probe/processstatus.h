#pragma once

// A field of /proc/self/status in kB (for example "VmRSS:" or "VmHWM:"); -1
// when the field is missing.
long statusFieldKb(const char *field);

#pragma once

// The bytes the process holds on its heap, counted at each allocation.
long long heapBytesHeld();
// The most held since the peak was last restarted.
long long heapBytesAtPeak();
void restartHeapPeak();

#pragma once

namespace campaign_desk {

// Called first thing by every program: the process can no longer be dumped
// (no core file, no ptrace attach or /proc/PID/mem read by other processes
// of the same user) and its core-file limit is 0, so wallet keys, the master
// key, tokens and proxy passwords held in memory never land on disk. Returns
// false when the system refused a step (the program carries on).
bool harden_process();

// Whether the process is marked non-dumpable.
bool process_is_dumpable();

}  // namespace campaign_desk

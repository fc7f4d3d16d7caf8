#pragma once

namespace campaign_desk {

// Raises this process's soft limit of open descriptors to its hard limit
// (at most 65,536): every exchange connection, and in the embedded sandbox
// every served connection, holds a few, and the usual soft limit of 1,024
// runs out at a few hundred accounts. Returns the limit now in force.
long raise_open_file_limit();

}  // namespace campaign_desk

/*
 * Supplies the default markets and the points tiers, whose upper bounds are inclusive: exactly 10
 * bps earns 1.0, 10.1 earns 0.5.
 */
#include "sandbox/sandbox_settings.h"

namespace campaign_desk::sandbox {

std::vector<SymbolSpec> default_symbols() {
  return {
      SymbolSpec{"BTC-USD", 2, 3, 1, 100, 100000.0},
      SymbolSpec{"ETH-USD", 2, 2, 1, 50, 3500.0},
  };
}

double points_tier(double distance_bps) {
  if (distance_bps <= 10.0) return 1.0;
  if (distance_bps <= 30.0) return 0.5;
  if (distance_bps <= 100.0) return 0.1;
  return 0.0;
}

}  // namespace campaign_desk::sandbox

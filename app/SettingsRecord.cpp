/*
 * Compares one axis's corners: 100 with 100 violates, 101 passes.
 */
#include "app/SettingsRecord.h"

bool cornerRuleViolated(int32_t topLeft, int32_t bottomRight)
{
    return topLeft >= bottomRight;
}

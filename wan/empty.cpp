// Rows that accept a command and have nothing to do for it.
#include "core/routines.h"

void stop_force_to_dial()
{
}

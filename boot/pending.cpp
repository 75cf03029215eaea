// Routines of this subsystem that are not built yet.
#include "boot/boot.h"
#include "core/routines.h"
#include "platform/nvram.h"

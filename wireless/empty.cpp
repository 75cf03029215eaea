// Rows that accept a command and have nothing to do for it.
#include "core/routines.h"

void stop_radio_off()
{
}

void stop_radio_off_0()
{
}

void stop_radio_off_1()
{
}

void stop_radio_off_2()
{
}

void stop_radio_on()
{
}

void stop_radio_on_0()
{
}

void stop_radio_on_1()
{
}

void stop_radio_on_2()
{
}

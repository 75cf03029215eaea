// Wireless routines that other subsystems call and that are no registry rows.
#pragma once

// All radios and their virtual interfaces configured / taken down.
void configure_wifi();
void deconfigure_wifi();

// Boot routines that other boot routines call and that are no registry rows.
#pragma once

// Connection tracking and TCP congestion control from the settings.
void tune_network();

// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "wireless/wireless.h"

int site_survey_main(int, char **)
{
	return not_built("site_survey_main");
}

// Routines of this subsystem that are not built yet.
#include "core/routines.h"
#include "wireless/wireless.h"

int mesh_params_main(int, char **)
{
	return not_built("mesh_params_main");
}

void start_radio_off()
{
	not_built("start_radio_off");
}

void start_radio_off_0()
{
	not_built("start_radio_off_0");
}

void start_radio_off_1()
{
	not_built("start_radio_off_1");
}

void start_radio_off_2()
{
	not_built("start_radio_off_2");
}

void start_radio_on()
{
	not_built("start_radio_on");
}

void start_radio_on_0()
{
	not_built("start_radio_on_0");
}

void start_radio_on_1()
{
	not_built("start_radio_on_1");
}

void start_radio_on_2()
{
	not_built("start_radio_on_2");
}

void start_radio_timer()
{
	not_built("start_radio_timer");
}

void stop_radio_timer()
{
	not_built("stop_radio_timer");
}

void start_ses_led_control()
{
	not_built("start_ses_led_control");
}

int site_survey_main(int, char **)
{
	return not_built("site_survey_main");
}

int supplicant_main(int, char **)
{
	return not_built("supplicant_main");
}

void start_usteer()
{
	not_built("start_usteer");
}

void stop_usteer()
{
	not_built("stop_usteer");
}

void start_wland()
{
	not_built("start_wland");
}

void stop_wland()
{
	not_built("stop_wland");
}

// The routines that the service registry reaches, by subsystem. Inside the
// program, subsystems call each other through these names.
#pragma once

// service control (core/)
void start_arch_defaults();
void start_devinit_arch();
// The bodies of this pair are empty, so calling them has no effect.
void start_drivers();
void stop_drivers();
void start_drivers_net();
void start_hostapdwan();
// Runs the scripts ending in ".startup" from the hook directories; start_modules_wait calls it
// too.
void start_modules();
void stop_modules();
// The last step of the boot sequence, reached through "startservice_f": rcS scripts first, then
// start_modules, and the startup script from NVRAM after those.
void start_modules_wait();
void start_run_rc_shutdown();
// Empty, as the shutdown scripts leave nothing running that this could end.
void stop_run_rc_shutdown();
void start_run_rc_startup();
void stop_run_rc_startup();
// Set usb_reason and usb_dev before the call; they become the script's arguments and are unset
// afterwards.
void start_run_rc_usb();
void stop_run_rc_usb();
void start_wanup();
void start_wifi_drivers();
void start_wlconf();
void stop_wlconf();

// boot and system lifecycle (boot/)
void start_benchmark();
// Belongs before start_init_start in a boot. Called after start_reset_bootfails, it would count a
// good boot as a failed one.
void start_check_bootfails();
void start_configurewifi();
// Can be called alone to write changed connection tracking values; tune_network begins with it.
void start_conntrack();
void stop_conntrack();
void start_cron();
void stop_cron();
void start_deconfigurewifi();
void start_defaults();
void start_devinit();
void start_hostname();
void start_init_restart();
// Sets sysup to 1 after "startservices" and before start_wan_boot, so the WAN start already finds
// it set.
void start_init_start();
void start_init_stop();
// Must come before start_syslog in a boot, because the log may be kept under /jffs. It erases the
// partition when clean_jffs2 is 1 or when the mount fails.
void start_jffs2();
void stop_jffs2();
void start_loadfwmodules();
// Writes the account files before it may start telnetd and sshd, which happens once when unblock
// is 1.
void start_mkfiles();
void start_notifier();
// Keys whose change calls for a new start; with the process name below, they let "startservices"
// leave an unchanged service alone.
const char *notifier_deps();
const char *notifier_proc();
void stop_notifier();
void start_nvram();
// Drops cpu_rating when the clock setting differs from the one last seen, then calls
// start_benchmark in either case.
void start_overclocking();
void start_post_sysinit();
void start_process_monitor();
void stop_process_monitor();
void start_reset_bootfails();
void start_restore_defaults();
void start_sysctl_cleanup();
void start_sysctl_config();
void start_sysinit();
// Stops both log daemons first, so a second call acts as a restart, and with syslogd_enable at 0
// it leaves them stopped.
void start_syslog();
// stop_syslog hands this list to nvram_delstates after ending the daemons.
const char *syslog_deps();
const char *syslog_proc();
void stop_syslog();
void start_ubus();
void stop_ubus();
void start_watchdog();
void stop_watchdog();

// LAN, bridges and switch (lan/)
void start_bridgesif();
void stop_bridgesif();
void start_bridging();
void stop_bridging();
void start_config_vlan();
void start_duallink();
int getbridge_main(int argc, char **argv);
int getipmask_main(int argc, char **argv);
int getmask_main(int argc, char **argv);
int gpio_main(int argc, char **argv);
void start_hotplug_net();
void stop_hotplug_net();
void start_iptqueue();
void stop_iptqueue();
void start_lan();
void stop_lan();
void start_resetbutton();
void stop_resetbutton();
int setportprio_main(int argc, char **argv);
// Runs twice in a boot, before start_bridging and again after start_lan, so it has to bear being
// repeated.
void start_setup_vlans();
void start_sfe();
void stop_sfe();
void start_stabridge();
void stop_stabridge();
void start_vlantagging();
void stop_vlantagging();

// WAN connection (wan/)
int checkwanip_main(int argc, char **argv);
void stop_dhcpc();
int dhcpc_main(int argc, char **argv);
int dhcpc_tv_main(int argc, char **argv);
int disconnected_pppoe_main(int argc, char **argv);
void start_force_to_dial();
void stop_force_to_dial();
int get_wanface_main(int argc, char **argv);
int get_wanip_main(int argc, char **argv);
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);
void start_heartbeat_boot();
void stop_heartbeat_boot();
void start_heartbeat_redial();
void stop_heartbeat_redial();
void stop_heartbeat();
int ipdown_main(int argc, char **argv);
// pppd calls this as "ip-up", which link_aliases maps to the "ipup" row.
int ipup_main(int argc, char **argv);
void start_l2tp_boot();
void start_l2tp_redial();
void stop_l2tp();
void start_pppmodules();
void stop_pppmodules();
void start_pppoerelay();
void stop_pppoerelay();
void stop_pppoe();
void stop_pppoe_dual();
void stop_pptp();
void start_redial();
void stop_redial();
void start_set_routes();
// Comes after the LAN, bridge and VLAN steps in the boot sequence.
void start_wan_boot();
void start_wan_redial();
void start_wan_service();
// Called while the bridges and the LAN are still up; their stop routines follow it.
void stop_wan();

// firewall (firewall/)
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);
void start_firewall();
void stop_firewall();
void start_vpn_modules();
const char *vpn_modules_deps();
void stop_vpn_modules();

// traffic shaping (qos/)
int get_nfmark_main(int argc, char **argv);
void start_qos();
void stop_qos();

// DHCP, DNS and IPv6 services (dns_dhcp/)
int dhcp6c_state_main(int argc, char **argv);
void start_dhcp6c();
void stop_dhcp6c();
void start_dhcp6s();
void stop_dhcp6s();
void start_dhcpfwd();
void stop_dhcpfwd();
void start_dns_clear_resolv();
void stop_dns_clear_resolv();
int restart_dns_main(int argc, char **argv);
// Part of the on-demand list, so "startservices" brings it up and the boot sequence needs no row
// for it.
void start_dnsmasq();
void stop_dnsmasq();
void restart_dnsmasq();
// Runs before the bridges and the LAN are started; stop_ipv6 mirrors this by running after
// stop_lan.
void start_ipv6();
void stop_ipv6();
void start_radvd();
void stop_radvd();
void restart_radvd();

// wireless (wireless/)
void start_checkhostapd();
int mesh_params_main(int argc, char **argv);
// Taken at boot in place of start_radio_on when radiooff_button and radiooff_boot_off are both 1.
void start_radio_off();
void stop_radio_off();
void start_radio_off_0();
void stop_radio_off_0();
void start_radio_off_1();
void stop_radio_off_1();
void start_radio_off_2();
void stop_radio_off_2();
void start_radio_on();
void stop_radio_on();
void start_radio_on_0();
void stop_radio_on_0();
void start_radio_on_1();
void stop_radio_on_1();
void start_radio_on_2();
void stop_radio_on_2();
void start_radio_timer();
void stop_radio_timer();
void start_restarthostapd();
void start_restarthostapd_ifneeded();
void start_ses_led_control();
int site_survey_main(int argc, char **argv);
int supplicant_main(int argc, char **argv);
void start_usteer();
void stop_usteer();
int vhtcaps_main(int argc, char **argv);
void start_vifs();
void stop_vifs();
void start_wland();
void stop_wland();

// VPN and PPP servers (vpn/)
int addpppoeconnected_main(int argc, char **argv);
int addpppoetime_main(int argc, char **argv);
int delpppoeconnected_main(int argc, char **argv);
void start_openvpn();
void stop_openvpn();
void start_openvpnserver();
void stop_openvpnserver();
void start_openvpnserversys();
void stop_openvpnserversys();
void start_openvpnserverwan();
void stop_openvpnserverwan();
void stop_openvpn_wandone();
void start_pppoeserver();
void stop_pppoeserver();
void start_pptpd();
void stop_pptpd();
int pptpd_main(int argc, char **argv);

// hotspot portals (hotspot/)
void start_chilli();
void stop_chilli();
void restart_chilli();
void start_splashd();
void stop_splashd();
void start_wifidog();
void stop_wifidog();

// network daemons (daemons/)
int ddns_success_main(int argc, char **argv);
void start_ddns();
void stop_ddns();
void start_httpd();
void stop_httpd();
void start_igmprt();
void stop_igmprt();
void stop_ntpc();
void start_olsrd();
void stop_olsrd();
int setpasswd_main(int argc, char **argv);
int setuserpasswd_main(int argc, char **argv);
void start_snmp();
const char *snmp_deps();
const char *snmp_proc();
void stop_snmp();
void restart_snmp();
// Reached by "startservices" and, apart from that, by start_mkfiles when unblock is set.
void start_sshd();
const char *sshd_deps();
const char *sshd_proc();
void stop_sshd();
void start_telnetd();
const char *telnetd_deps();
const char *telnetd_proc();
void stop_telnetd();
// Reached twice in a boot: through the on-demand list and then directly from its own row, where
// the start protocol does not intervene.
void start_ttraff();
const char *ttraff_deps();
const char *ttraff_proc();
void stop_ttraff();
void start_upnpd();
void stop_upnpd();
void start_wol();
const char *wol_deps();
const char *wol_proc();
void stop_wol();
void start_zebra();
void stop_zebra();

// command-line utilities (utils/)
int beep_main(int argc, char **argv);
int ipfmt_main(int argc, char **argv);
int ledtracking_main(int argc, char **argv);

// A routine whose subsystem is not built yet: logs "<routine>: not built yet".
int not_built(const char *routine);

// The firmware's utility library: formatting, logging, text, files, kernel,
// network interfaces and addresses, board and device.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#define VX_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---- formatting ----

// The one printf-style helper: the formatted text as a string.
std::string vx_sprintf(const char *fmt, ...) VX_PRINTF(1, 2);
std::string vx_vsprintf(const char *fmt, va_list ap);
// The same text appended to out, without a string of its own in between.
void vx_vappendf(std::string &out, const char *fmt, va_list ap);
void vx_appendf(std::string &out, const char *fmt, ...) VX_PRINTF(2, 3);

// "00" to "99", for the writer's numbers.
extern const char vx_digit_pairs[201];

// Text written straight into the end of a string: it is grown ahead and
// cut to what was written when the writer goes, so a line costs one
// resize, not one per piece.
struct vx_writer {
	std::string &out;
	char *at = out.data() + out.size(), *end = at;  // the next byte, the end of the room

	~vx_writer()
	{
		out.resize(size_t(at - out.data()));
	}
	char *need(size_t n)
	{
		if (size_t(end - at) < n)
			grow(n);
		return at;
	}
	void grow(size_t n);
	void put(const char *text, size_t n)
	{
		__builtin_memcpy(need(n), text, n);
		at += n;
	}
	void put(std::string_view text)
	{
		put(text.data(), text.size());
	}
	// A number in base 10 or 16: the short ones lines are made of written
	// here, two decimal digits at a time from the last; others by any_number.
	void number(unsigned long v, int base, bool minus = false)
	{
		if (minus || v > 0xffffff || end - at < 8)
			return any_number(v, base, minus);
		unsigned x = unsigned(v);
		char *last;
		if (base == 16) {
			last = at + 1 + (x ? (std::bit_width(x) - 1) / 4 : 0);
			for (char *d = last; d != at; x >>= 4)
				*--d = "0123456789abcdef"[x & 15];
		} else {
			last = at + (x < 10         ? 1
			             : x < 100      ? 2
			             : x < 1000     ? 3
			             : x < 10000    ? 4
			             : x < 100000   ? 5
			             : x < 1000000  ? 6
			             : x < 10000000 ? 7
			                            : 8);
			char *d = last;
			for (; x >= 100; x /= 100)
				__builtin_memcpy(d -= 2, vx_digit_pairs + 2 * (x % 100), 2);
			if (x >= 10)
				__builtin_memcpy(d - 2, vx_digit_pairs + 2 * x, 2);
			else
				d[-1] = char('0' + x);
		}
		at = last;
	}
	void any_number(unsigned long magnitude, int base, bool minus);
};
// The compile-time form of vx_appendf, for the lines a start writes by the
// thousand: vx_appendf<"class add dev %s classid 1:%u">(out, dev, id). The
// format is split into its pieces when the program is built, so a line
// costs its copies and numbers only. Conversions: %s (a text), %u, %d, %x.
template <size_t N> struct vx_format {
	char text[N];
	consteval vx_format(const char (&f)[N])
	{
		for (size_t i = 0; i < N; i++)
			text[i] = f[i];
	}
	// The next conversion at or after i, or the end.
	consteval size_t next(size_t i) const
	{
		while (i + 1 < N && text[i] != '%')
			i++;
		return i;
	}
};

template <vx_format F, size_t I = 0> void vx_put(vx_writer &w)
{
	constexpr size_t pct = F.next(I);
	static_assert(pct + 1 == sizeof(F.text), "a conversion without its value");
	if constexpr (pct > I)
		w.put(F.text + I, pct - I);
}

template <vx_format F, size_t I = 0, class T, class... R> void vx_put(vx_writer &w, const T &v, const R &...rest)
{
	constexpr size_t pct = F.next(I);
	static_assert(pct + 1 < sizeof(F.text), "a value without its conversion");
	constexpr char c = F.text[pct + 1];
	if constexpr (pct > I)
		w.put(F.text + I, pct - I);
	if constexpr (c == 's') {
		w.put(std::string_view(v));
	} else {
		static_assert((c == 'u' || c == 'd' || c == 'x') && std::is_integral_v<T> && sizeof(T) <= sizeof(long),
		              "%s, %u, %d or %x of a number no wider than a long");
		if constexpr (c == 'x')  // as the C library: the bits of its own width
			w.number((unsigned long)std::make_unsigned_t<T>(v), 16);
		else if constexpr (std::is_signed_v<T>)
			w.number(v < 0 ? 0ul - (unsigned long)v : (unsigned long)v, 10, v < 0);
		else
			w.number(v, 10);
	}
	vx_put<F, pct + 2>(w, rest...);
}

template <vx_format F, class... A> void vx_appendf(std::string &out, const A &...values)
{
	vx_writer w{out};
	vx_put<F>(w, values...);
}
// A text cut to the given number of bytes (where a buffer limit applies).
std::string vx_truncate(std::string_view text, size_t max);

// The C library's sscanf for the conversions its own readers use (%d, %u,
// %hd, %hu, %n; blanks and literal characters): platform/libc_small.cpp.
int vx_vsscanf(const char *in, const char *fmt, va_list ap);
int vx_sscanf(const char *in, const char *fmt, ...);

// ---- logging and diagnostics ----

void vx_loginfo(const char *tag, const char *fmt, ...) VX_PRINTF(2, 3);
// A line at one of syslog's levels (LOG_DEBUG, LOG_ERR, ... of <syslog.h>).
void vx_syslog(int level, const char *tag, const char *fmt, ...) VX_PRINTF(3, 4);
void vx_logstart(const char *tag, int status);
// Marks this process as failed: a start whose daemon exited, a file that
// could not be written. The service command then ends with status 1, so a
// caller is not told that a failed start succeeded.
void vx_failed();
bool vx_has_failed();
// Written to standard error when debugging output is on: the environment
// variable ORVANE_DEBUG is set to a non-zero number, or the file
// /tmp/.orvane_debug exists (either is read once per process).
void vx_debug(int level, const char *fmt, ...) VX_PRINTF(2, 3);
bool vx_debugging();
// A system log line as the log daemon takes it, "<PRIORITY>Mmm dd hh:mm:ss
// TAG: TEXT" in local time, and its sending to the daemon's socket (0 once
// sent): platform/log_socket.cpp.
std::string syslog_text(int priority, std::string_view tag, std::string_view text, time_t when);
int syslog_send(const char *socket_path, std::string_view line);
void airbag_init(int argc, char **argv, char **envp);
void airbag_setpostinfo(const char *text);

// ---- text ----

// The words of a list separated by any character of seps; runs of separators
// count as one and produce no empty words.
struct word_list {
	std::string_view text, seps;
	struct iterator {
		std::string_view rest, seps, word;  // word.data() is null at the end
		void next();
		std::string_view operator*() const { return word; }
		iterator &operator++()
		{
			next();
			return *this;
		}
		bool operator!=(const iterator &o) const { return word.data() != o.word.data(); }
	};
	iterator begin() const;
	iterator end() const;
};
word_list foreach(std::string_view list, std::string_view seps = " ");
// The words point into the list: a temporary string would be gone before the
// loop body runs, so that is refused at compile time.
template <class T>
	requires std::is_same_v<std::remove_cvref_t<T>, std::string> && (!std::is_lvalue_reference_v<T>)
word_list foreach(T &&list, std::string_view seps = " ") = delete;

// Field idx (from 0) of a record whose fields are separated by any of "><:,";
// nullopt when the record has fewer fields.
std::optional<std::string> getentrybyidx(std::string_view record, int idx);
// The same with a separator set, and a default for a missing field.
std::string getentrybyidx_d(std::string_view record, std::string_view seps, int idx, std::string_view def);
// The text after marker up to the next "$" (the "$STAT:" fields), or def.
std::string find_match_pattern(std::string_view text, std::string_view marker, std::string_view def);
// The service definitions the access-restriction groups choose from, each
// "$NAME:%03d:NAME$PROT:%03d:PROTOCOL$PORT:%03d:PORTS" (the lengths of the
// values), joined by "<&nbsp;>": the built-in ones, then the user's own from
// "filter_services". The list is the same for every group.
std::string get_filter_services();
// A plain decimal: digits only (no sign, no blank), at most max_digits of
// them; with zero_lead false a leading zero is refused ("010" reads as octal
// elsewhere, so it is refused rather than guessed).
std::optional<unsigned> plain_decimal(std::string_view text, size_t max_digits, bool zero_lead);
// word appended to list, separated by one space.
void strspcattach(std::string &list, std::string_view word);
void chomp(std::string &text);
bool endswith(std::string_view text, std::string_view suffix);
// True when word is one of the blank-separated words of list.
bool strhas(std::string_view list, std::string_view word);

// ---- files ----

// Files of the device (paths are device paths). Files are made through
// host::create_file: whole, with their mode from the start, replacing what
// was there (a link is replaced, not followed). Build a generated file with
// the writer of platform/conf.h.
FILE *vx_fopen(const char *path, const char *mode);  // for reading
// A file written through a FILE*, created when it is closed (fclose returns
// EOF when that fails, as conf_write). Mode 0600 for secrets, 0700 for scripts.
FILE *vx_fcreate(const char *path, unsigned mode);
bool f_exists(const char *path);
// The file can be opened for appending (it is made, empty, when missing).
bool f_appendable(const char *path);
// Where a device path lives on this machine (for stat and the like).
std::string vx_host_path(const char *path);
std::string f_read(const char *path);  // whole file, "" when unreadable
int buf_to_file(const char *path, std::string_view text);  // mode 0644
int buf_to_file(const char *path, const std::vector<std::string_view> &pieces);
// A large generated text kept in pieces of about 64 KB, so that it grows
// without copying what was written (a shaping start writes megabytes).
struct text_pieces {
	std::vector<std::string> pieces;
	// The piece the next line goes into (a writer on it goes before the
	// next call: a new piece may move the others).
	std::string &tail()
	{
		return pieces.empty() || pieces.back().size() > 60 * 1024 ? next_piece() : pieces.back();
	}
	std::string &next_piece();
	bool empty() const
	{
		return pieces.empty() || pieces[0].empty();
	}
	// Each piece's view after those given.
	std::vector<std::string_view> views(std::vector<std::string_view> before = {}) const;
};
// All of text to a descriptor (standard output, without stdio's buffer);
// -1 when a write fails.
int write_text(int fd, std::string_view text);
int write_line(int fd, std::string_view text);  // text and a newline, in one write when it can

// Kernel files (/proc, /sys) are written in place, never created.
int writeproc(const char *path, std::string_view value);
int writeprocsys(const char *name, std::string_view value);     // /proc/sys/<name>
int writeprocsysnet(const char *name, std::string_view value);  // /proc/sys/net/<name>
int writevaproc(std::string_view value, const char *fmt, ...) VX_PRINTF(2, 3);
int writeint(const char *path, long value);
int writestr(const char *path, std::string_view value);
int vx_mkdir(const char *path, unsigned mode);
int vx_unlink(const char *path);
int vx_rmdir(const char *path);
// A new private directory (0700, a name no other process has) beside the
// device path prefix ("/tmp/sshkey" gives "/tmp/sshkey.Ab12Cd"): where
// secrets are made before they reach their place. "" when it cannot be made.
std::string vx_mkdtemp(const char *prefix);
int vx_chdir(const char *path);
int vx_chmod(const char *path, unsigned mode);
int vx_symlink(const char *target, const char *path);
int vx_rename(const char *from, const char *to);
// Sorted entry names of a directory; false when it cannot be listed.
bool vx_listdir(const char *path, std::vector<std::string> &names);
// Index of the flash partition of that name, -1 when none.
int getMTD(const char *name);
bool jffs_mounted();
// Where a service's configuration file is written: on the flash store when
// it is mounted, else in /tmp.
std::string getdefaultconfig(const char *service, const char *file);

// ---- kernel ----

int vx_mount(const char *src, const char *target, const char *type, unsigned long flags, const char *data);
int vx_umount2(const char *target, int flags);  // 2: detach lazily
int vx_mknod(const char *path, unsigned mode, unsigned major, unsigned minor);
void vx_console_loglevel(int level);
long vx_cpu_ticks();  // this process's user CPU time, in clock ticks
int vx_sethostname(const char *name);
int vx_setdomainname(const char *name);
void vx_sleep(unsigned seconds);   // virtual in a simulated device
void vx_usleep(unsigned micros);
void vx_set_clock(long seconds);

void insmod(std::string_view modules);  // space-separated, in order; failures ignored
void rmmod(std::string_view modules);
void update_timezone();
void set_ip_forward(char value);
// The walk over the kernel tunables: cb is called once per tunable with its
// directory, the NVRAM key holding its value ("net.ipv4.tcp_fin_timeout"), the
// file name, an argument the callback ignores, and the mode (0 apply, 1 clean up).
using sysctl_callback = void (*)(const char *dir, const char *key, const char *file, void *unused, int mode);
void sysctl_apply(int mode, sysctl_callback cb);

// ---- digests ----

struct alignas(8) vx_md5_ctx {
	unsigned char state[128];
};
void vx_md5_begin(vx_md5_ctx &ctx);
void vx_md5_hash(vx_md5_ctx &ctx, const void *data, size_t len);
void vx_md5_end(vx_md5_ctx &ctx, unsigned char digest[16]);
// The MD5-crypt form ("$1$salt$hash") of a clear text, "" on failure.
std::string zencrypt(std::string_view clear);
// Whether clear is the text behind a crypt hash (its salt taken from it).
bool zencrypt_matches(std::string_view clear, std::string_view hash);

// ---- network interfaces ----

int ifconfig(const char *name, int flags, const char *addr, const char *mask);
bool ifexists(const char *name);
std::string getMTU(const char *name);
std::string getTXQ(const char *name);
std::string get_hwaddr(const char *name);  // "" when it has none
int set_hwaddr(const char *name, const char *mac);
std::string getSystemMac();
int route_add(const char *name, int metric, const char *dst, const char *gw, const char *mask);
int route_del(const char *name, int metric, const char *dst, const char *gw, const char *mask);
std::string getIfList(const char *prefix = nullptr);   // names beginning with prefix, blank-separated
std::string getIfLists(const char *prefixes);          // any of the blank-separated prefixes
std::string getBridge(const char *name);               // its bridge, or where it is to go
// The bridge that holds the interface or lists it as a port; "" when none
// does (getBridge then names the LAN bridge, where a new port goes).
std::string bridge_of(const char *name);
bool isbridge(const char *name);
bool isvlan(const char *name);
bool ifisup(const char *name);
// The interface among indexes 1 to max_index whose hardware address is mac
// (any case), "" when none.
std::string getifbymac(std::string_view mac, int max_index);
std::string getifaddr(const char *name, int family);   // AF_INET or AF_INET6 (10)
std::string getifaddr_any(const char *name, int family);
std::string osl_ifaddr(const char *name);
std::string get_ipfrominterface(const char *name);
int br_add_bridge(const char *br);
int br_del_bridge(const char *br);
int br_add_interface(const char *br, const char *port);
int br_del_interface(const char *br, const char *port);
int br_set_stp_state(const char *br, int on);
int br_set_bridge_forward_delay(const char *br, int seconds);
int br_set_bridge_max_age(const char *br, int seconds);
int br_set_bridge_prio(const char *br, int prio);
int br_set_port_prio(const char *br, const char *port, int prio);
int br_set_path_cost(const char *br, const char *port, int cost);
int br_set_port_hairpin(const char *br, const char *port, int on);
int br_set_port_stp(const char *br, const char *port, int on);
bool getBridgeSTP(const char *br);
std::string getBridgeSTPType(const char *br);
int getBridgeForwardDelay(const char *br);
int getBridgeMaxAge(const char *br);

// ---- addresses ----

bool ether_atoe(std::string_view text, unsigned char mac[6]);
std::string ether_etoa(const unsigned char mac[6]);
void MAC_ADD(std::string &mac);
void MAC_SUB(std::string &mac);
int getmask(std::string_view netmask);  // prefix length
// The broadcast address of addr in the network of netmask.
std::string get_broadcast(std::string_view addr, std::string_view netmask);
// A dotted address as a number, first octet highest; none unless four octets.
std::optional<uint32_t> ipv4_value(std::string_view text);
// The forms the C library's inet_aton takes: one to four numbers, each
// decimal, octal (leading 0) or hexadecimal (0x), the last filling the bytes
// left ("10.1" is 10.0.0.1); white space ends the text.
std::optional<uint32_t> inet_aton_value(std::string_view text);
std::string ipv4_text(uint32_t addr);  // "10.1.0.0", first octet highest
int get_single_ip(std::string_view addr, int which);  // octet 0..3
// "192.168.1" and "5" (or a full address) to "192.168.1.5".
std::string get_complete_ip(std::string_view from, std::string_view to);
std::string inet_addr_to_cidr(std::string_view addr, std::string_view netmask);  // addr + "/n"
std::string inet_cidr_to_addr(int prefix);                                       // netmask text
std::string inet_netaddr_of(std::string_view addr, std::string_view netmask);
std::string inet_bcastaddr_of(std::string_view addr, std::string_view netmask);
bool sv_valid_ipaddr(std::string_view addr);
bool sv_valid_range(std::string_view value, int low, int high);

// ---- WAN and LAN queries ----

std::string safe_get_wan_face();
std::string get_wan_ipaddr();
std::string get_lan_ipaddr();
std::string get_lan_netmask();
std::string get_lan_dns();
int get_mtu_val();
std::string getSTA();  // "" when no wireless interface works as client
std::string getWET();
bool has_gateway();
bool wanactive(const char *addr);
bool check_wan_link(int num);
std::string getIPFromName(const char *name);  // "0.0.0.0" when unresolved
struct dns_list {
	std::vector<std::string> servers;
};
// The DNS servers, the static ones ("wan_dns") first, then those the WAN
// learnt ("wan_get_dns", and "ipv6_get_dns" from the DHCPv6 client): with 0
// the IPv4 servers, with 1 the IPv4 and IPv6 servers, with 2 the IPv6 ones.
dns_list get_dns_list(int which = 0);
void free_dns_list(dns_list &);
void dns_to_resolv();
void set_host_domain_name();
int check_action();
int doMultiCast();

// ---- board and device ----

int getRouterBrand();
std::string getRouter();
int check_hw_type();
int check_now_boot();
int getlogicalcores();
long getmemfree();   // bytes
long getmemtotal();  // bytes
void led_control(int led, int action);  // action 0 on, 1 off
int get_gpio(int pin);
void set_gpio(int pin, int value);

// Regulatory domains: the settings' country names, their ISO codes and the
// channels each country's rules allow, and applying a radio's domain.
#include "platform/wireless.h"
#include "platform/wireless_internal.h"
#include "platform/host.h"
#include "platform/nvram.h"

using namespace wl;

namespace {

// ---- regulatory domains ----

// Approximate rule sets; the kernel's regulatory database has the last word.
constexpr freq_range fcc_rules[] = {{2412, 2462}, {5180, 5320}, {5500, 5720}, {5745, 5825}, {5955, 7115}};
// Bounds are channel centres, so a set ends at its last usable channel: 5700 passes here while
// 5720 is accepted by the FCC set alone.
constexpr freq_range etsi_rules[] = {{2412, 2472}, {5180, 5320}, {5500, 5700}, {5955, 6415}};
// Differs from the ETSI set only in the first upper bound, 2484 instead of 2472, which lets in
// channel 14.
constexpr freq_range mkk_rules[] = {{2412, 2484}, {5180, 5320}, {5500, 5700}, {5955, 6415}};
// Nothing between 5320 and 5745: 5500 is refused, 5745 accepted.
constexpr freq_range srrc_rules[] = {{2412, 2472}, {5180, 5320}, {5745, 5825}};
// No 6 GHz range, so 5955 is refused.
constexpr freq_range wide_rules[] = {{2412, 2472}, {5180, 5320}, {5500, 5700}, {5745, 5825}};
// For a country not known: what every country allows.
constexpr freq_range world_rules[] = {{2412, 2462}, {5180, 5240}};

// The views and the span point at constants with static storage, so the table needs no start-up
// code and its parts can be handed out freely.
struct regdomain {
	std::string_view name, iso;
	std::span<const freq_range> rules;
};

// Both lookups scan from the top and return the first match, so a name or an ISO code must appear
// only once. Names are compared byte for byte with the setting, capitals and underscores included.
constexpr regdomain regdomains[] = {
	{"UNITED_STATES", "US", fcc_rules},
	{"CANADA", "CA", fcc_rules},
	{"MEXICO", "MX", fcc_rules},
	{"BRAZIL", "BR", fcc_rules},
	{"ARGENTINA", "AR", wide_rules},
	{"CHILE", "CL", wide_rules},
	{"COLOMBIA", "CO", fcc_rules},
	{"PERU", "PE", wide_rules},
	{"TAIWAN", "TW", fcc_rules},
	{"PHILIPPINES", "PH", fcc_rules},
	{"GERMANY", "DE", etsi_rules},
	{"FRANCE", "FR", etsi_rules},
	{"UNITED_KINGDOM", "GB", etsi_rules},
	{"IRELAND", "IE", etsi_rules},
	{"ITALY", "IT", etsi_rules},
	{"SPAIN", "ES", etsi_rules},
	{"PORTUGAL", "PT", etsi_rules},
	{"NETHERLANDS", "NL", etsi_rules},
	{"BELGIUM", "BE", etsi_rules},
	{"LUXEMBOURG", "LU", etsi_rules},
	{"SWITZERLAND", "CH", etsi_rules},
	{"AUSTRIA", "AT", etsi_rules},
	{"DENMARK", "DK", etsi_rules},
	{"SWEDEN", "SE", etsi_rules},
	{"NORWAY", "NO", etsi_rules},
	{"FINLAND", "FI", etsi_rules},
	{"ICELAND", "IS", etsi_rules},
	{"POLAND", "PL", etsi_rules},
	{"CZECH_REPUBLIC", "CZ", etsi_rules},
	{"SLOVAKIA", "SK", etsi_rules},
	{"HUNGARY", "HU", etsi_rules},
	{"ROMANIA", "RO", etsi_rules},
	{"BULGARIA", "BG", etsi_rules},
	{"GREECE", "GR", etsi_rules},
	{"CROATIA", "HR", etsi_rules},
	{"SLOVENIA", "SI", etsi_rules},
	{"ESTONIA", "EE", etsi_rules},
	{"LATVIA", "LV", etsi_rules},
	{"LITHUANIA", "LT", etsi_rules},
	{"TURKEY", "TR", etsi_rules},
	{"SOUTH_AFRICA", "ZA", etsi_rules},
	{"UNITED_ARAB_EMIRATES", "AE", etsi_rules},
	{"SAUDI_ARABIA", "SA", etsi_rules},
	{"ISRAEL", "IL", srrc_rules},
	{"EGYPT", "EG", srrc_rules},
	{"RUSSIA", "RU", srrc_rules},
	{"UKRAINE", "UA", srrc_rules},
	{"CHINA", "CN", srrc_rules},
	{"HONG_KONG", "HK", wide_rules},
	{"JAPAN", "JP", mkk_rules},
	{"KOREA_REPUBLIC", "KR", wide_rules},
	{"SINGAPORE", "SG", wide_rules},
	{"MALAYSIA", "MY", wide_rules},
	{"THAILAND", "TH", wide_rules},
	{"INDONESIA", "ID", srrc_rules},
	{"VIETNAM", "VN", wide_rules},
	{"INDIA", "IN", wide_rules},
	{"AUSTRALIA", "AU", wide_rules},
	{"NEW_ZEALAND", "NZ", wide_rules},
};

}  // namespace

// The span refers to a static array and stays valid for the life of the program. "DE" yields the
// ETSI set; "" and "00" have no row and fall through to the world rules.
std::span<const freq_range> wl::rules_for(std::string_view iso)
{
	for (const regdomain &d : regdomains)
		if (d.iso == iso)
			return d.rules;
	return world_rules;
}

bool wl::allowed_by(std::span<const freq_range> rules, int f)
{
	// Both ends count: with the world rules 5240 passes and 5260 fails. An empty rule set refuses
	// every frequency.
	for (const freq_range &r : rules)
		if (f >= r.low && f <= r.high)
			return true;
	return false;
}

std::string wl::radio_country(int radio)
{
	std::string name = nvram_safe_get(main_iface(radio) + "_regdomain");
	if (name.empty())
		return "";
	// An unknown name becomes "00" here, so a caller can tell it from no setting at all, although
	// rules_for treats both alike.
	std::string iso = getIsoName(name);
	return iso.empty() ? "00" : iso;
}

// ---- regulatory ----

std::string getIsoName(std::string_view name)
{
	for (const regdomain &d : regdomains)
		if (d.name == name)
			return std::string(d.iso);
	return "";
}

// Returns 0 when the domain was set or none is configured, -1 for a bad radio, an unknown country
// or a failed command.
int adjust_regulatory(int radio)
{
	// The range test comes first, so the radio helpers are asked only about a radio the board has.
	if (radio < 0 || radio >= getdevicecount() || !radio_nl80211(radio))
		return -1;
	std::string name = nvram_safe_get(main_iface(radio) + "_regdomain");
	if (name.empty())
		return 0;
	std::string iso = getIsoName(name);
	// Unlike radio_country, this does not fall back to "00": an unknown name leaves the kernel's
	// domain as it was.
	if (iso.empty())
		return -1;
	// The kernel keeps one domain for all radios: they are meant to agree.
	return host::run({"iw", "reg", "set", iso}) ? -1 : 0;
}

// An access point relays EAP to its RADIUS server, which chooses the method:
// hostapd's own file needs no method lines, so the text only names them.
std::string hostapd_eap_get_types()
{
	return "# EAP methods relayed to the RADIUS server: PEAP TTLS TLS FAST\n";
}

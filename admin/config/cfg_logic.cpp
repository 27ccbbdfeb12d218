/*
 * Computes what the Configuration dialog shows or copies without a window: the Information box
 * texts, the unit's identity and feature bits, the accessible-IP rule texts and Port Event cells,
 * the moves between the unit's clock record and system times, and the copies of one port's
 * settings onto another. Nothing here holds state; every function works only on the record or
 * values it is given.
 */
#include <winsock2.h>

#include "cfg_logic.h"

#include <date_time.h>
#include <model_table.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <cstdio>
#include <cstring>

std::string firmware_version_text(uint32_t v)
{
    char text[40];
    // Each byte is printed in hex and the lowest byte is ignored, so 0x01020300 gives "Ver 1.2.3"
    // and 0x01020000 gives "Ver 1.2".
    const unsigned major = v >> 24, minor = (v >> 16) & 0xFF, third = (v >> 8) & 0xFF;
    if (third != 0)
        std::snprintf(text, sizeof text, "Ver %x.%x.%x", major, minor, third);
    else
        std::snprintf(text, sizeof text, "Ver %x.%x", major, minor);
    return text;
}

std::string uptime_text(uint32_t s)
{
    char text[64];
    // For 90061 seconds, rest is 3661, giving 1 hour, 61 % 60 = 1 minute and 1 second, so "1 days,
    // 01h:01m:01s".
    const uint32_t rest = s % 86400;
    std::snprintf(text, sizeof text, "%u days, %02uh:%02um:%02us", unsigned(s / 86400), unsigned(rest / 3600),
                  unsigned(rest / 60 % 60), unsigned(rest % 60));
    return text;
}

UnitBits unit_bits_of(const _DSONEINFO& record)
{
    UnitBits b;
    // The record keeps APID and HWID in network order; the model feature lookup and callers get
    // host order.
    b.apid = ntohl(record.identity.APID);
    b.hwid = ntohs(record.identity.HWID);
    b.features = get_model_features(b.apid, b.hwid);
    b.capability = record.cfg.firmware.capability;
    b.firmware_flags = record.cfg.firmware.flags;
    b.firmware_version = record.cfg.firmware.firmware_version;
    return b;
}

RuleTexts ipfilter_rule_texts(const IPFILTERENTRY& rule)
{
    RuleTexts t{format_ip(rule.ip, true), format_ip(rule.netmask, false)};
    // Only when the address text is blank does an all-ones netmask also show blank, so a host rule
    // with an address still shows its mask.
    if (t.address.empty() && rule.netmask == 0xFFFFFFFFu) t.netmask.clear();
    return t;
}

std::string port_alert_cell(const PORTALERT& alert, uint8_t bit, const UnitBits& bits)
{
    std::string text;
    if (alert.mail & bit) text += get_tag_text(58) + ",";
    if (alert.trap & bit) text += get_tag_text(59) + ",";
    // The one relay bit can add both "Relay" and "Alarm", each under its own condition.
    if ((alert.relay & bit) && (bits.capability & CAP_RELAY)) text += get_tag_text(92);
    if ((alert.relay & bit) && (bits.features & FEATURE_AUDIO) && !(bits.firmware_flags & FW_NO_AUDIO))
        text += get_tag_text(93);
    return text;
}

SYSTEMTIME shifted_device_time(const TIMEINFO& clock, int32_t seconds)
{
    WORD words[8];
    // The first eight 16-bit words of the clock record are taken as they lie, then normalised into
    // a SYSTEMTIME.
    std::memcpy(words, &clock, sizeof words);
    SYSTEMTIME t;
    normalize_device_time(words, &t);
    // The date-time value counts days, so seconds become a fraction of a day: 3600 moves it by
    // 1/24.
    const double moved = system_time_to_date_time(t) + double(seconds) / 86400.0;
    return date_time_to_system_time(moved);
}

TIMEINFO device_time_of(const SYSTEMTIME& date, const SYSTEMTIME& time)
{
    TIMEINFO t{};
    // Years from 1900 on are stored as the difference; a smaller wYear passes unchanged. The month
    // goes from 1-12 to 0-11.
    t.year_since_1900 = uint16_t(date.wYear >= 1900 ? date.wYear - 1900 : date.wYear);
    t.month = uint16_t(date.wMonth - 1);
    t.passed_through = date.wDayOfWeek;
    t.day = date.wDay;
    t.hour = time.wHour;
    t.minute = time.wMinute;
    t.second = time.wSecond;
    t.millisecond = time.wMilliseconds;
    return t;
}

void copy_serial_port(DsConfigAreas& cfg, int from, int to, bool with_interface, bool with_alias)
{
    // Skipping a port onto itself lets callers loop over every selected port, the source included.
    if (from == to) return;
    std::memcpy(&cfg.serial[to], &cfg.serial[from], sizeof cfg.serial[0]);
    cfg.fifo[to] = cfg.fifo[from];
    if (with_interface) cfg.interface_type[to] = cfg.interface_type[from];
    if (with_alias) {
        // The target name is cleared first, so at most 15 characters of the source follow and the
        // rest stays zero.
        std::memset(cfg.port_names[to], 0, sizeof cfg.port_names[to]);
        std::memcpy(cfg.port_names[to], cfg.port_names[from], strnlen(cfg.port_names[from], 15));
    }
}

void copy_port_alert(DsConfigAreas& cfg, int from, int to)
{
    std::memcpy(&cfg.port_alert[to], &cfg.port_alert[from], sizeof cfg.port_alert[0]);
}

/*
 * Converts between SYSTEMTIME and day-count date-time values by way of FILETIME's 100 ns ticks
 * since 1601, and formats such values with the user's locale settings. Both directions use the
 * same epoch and tick constants, so each one undoes the other to the millisecond.
 */
#include "date_time.h"

#include <cmath>

namespace {
// 1 January 1601 (the FILETIME epoch) as a date-time value.
constexpr double kFileTimeEpoch = -109205.0;
// 86,400 seconds a day times 10,000,000 ticks a second.
constexpr double kTicksPerDay = 864000000000.0;  // 100 ns ticks
}

double system_time_to_date_time(const SYSTEMTIME& t)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(&t, &ft)) return 0;
    // For example, a FILETIME of 0 ticks gives -109205 and 864000000000 ticks gives -109204, one
    // day later.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return kFileTimeEpoch + static_cast<double>(ticks) / kTicksPerDay;
}

SYSTEMTIME date_time_to_system_time(double value)
{
    SYSTEMTIME t{};
    double ticks = (value - kFileTimeEpoch) * kTicksPerDay;
    // Values before 1601 clamp to the epoch itself.
    if (ticks < 0) ticks = 0;
    // Rounded to the millisecond so that a value made from a time gives that time back.
    const ULONGLONG ms = static_cast<ULONGLONG>(std::llround(ticks / 10000.0));
    const ULONGLONG t100 = ms * 10000;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t100);
    ft.dwHighDateTime = static_cast<DWORD>(t100 >> 32);
    // Its result is not checked. On failure t keeps the all-zero fields of its initializer.
    FileTimeToSystemTime(&ft, &t);
    return t;
}

double date_time_now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return system_time_to_date_time(t);
}

std::string format_time_of_day(double value)
{
    const SYSTEMTIME t = date_time_to_system_time(value);
    char text[64] = "";
    // An empty text is returned when formatting fails, because the buffer starts empty.
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof text);
    return text;
}

std::string format_date_time(double value)
{
    const SYSTEMTIME t = date_time_to_system_time(value);
    char date[64] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, sizeof date);
    return std::string(date) + " " + format_time_of_day(value);
}

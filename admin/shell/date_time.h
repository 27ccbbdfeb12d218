#pragma once
// Date-time values as the class library keeps them: days since 30 December 1899, the date
// in the whole part and the time of day in the fraction (local time).

#include <windows.h>

#include <string>

double date_time_now();
double system_time_to_date_time(const SYSTEMTIME& t);
SYSTEMTIME date_time_to_system_time(double value);
// The user's short date and time of day ("the date and time text").
std::string format_date_time(double value);
// The time of day alone.
std::string format_time_of_day(double value);

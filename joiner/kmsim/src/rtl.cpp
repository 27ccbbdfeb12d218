// Runtime library routines (counted strings, memory), debug output, bug checks, and the
// layer's reset.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

namespace kmsim::detail {

// Lower-cases each character with towlower, so the result follows the C library's current locale;
// the argument is left unchanged and a new string is returned.
std::wstring lower(const std::wstring& text) {
    std::wstring result = text;
    for (wchar_t& c : result) c = static_cast<wchar_t>(towlower(c));
    return result;
}

// Keeps characters below 128 and puts '?' in place of every other one, so the result always has
// exactly as many bytes as the input has characters.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result += (c < 128) ? static_cast<char>(c) : '?';
    return result;
}

}  // namespace kmsim::detail

using namespace kmsim::detail;

namespace kmsim {

// Resets each area of the layer in this fixed order; reset_sync clears the recorded violations and
// frees the objects of system threads that have ended.
void reset() {
    reset_sync();
    reset_pool();
    reset_io();
    reset_registry();
}

}  // namespace kmsim

extern "C" {

// Points the string at the caller's buffer without copying it. Lengths are in bytes: L"abc" gives
// Length 6 and MaximumLength 8, the extra two being the terminator's.
VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (SourceString) {
        size_t bytes = wcslen(SourceString) * sizeof(WCHAR);
        // Capping at 0xFFFC keeps MaximumLength, two bytes more, inside a USHORT.
        if (bytes > 0xFFFC) bytes = 0xFFFC;
        DestinationString->Length = static_cast<USHORT>(bytes);
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
    }
}

// Works like the Unicode form but with one-byte characters: "abc" gives Length 3 and MaximumLength
// 4, and the buffer is shared rather than copied.
VOID NTAPI RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    if (SourceString) {
        size_t bytes = strlen(SourceString);
        DestinationString->Length = static_cast<USHORT>(bytes);
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
    } else {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
    }
}

// Appends only when the whole source fits below MaximumLength, and otherwise leaves the
// destination unchanged; a null source succeeds without doing anything.
NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (!Source) return STATUS_SUCCESS;
    size_t bytes = wcslen(Source) * sizeof(WCHAR);
    if (Destination->Length + bytes > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    memcpy(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source, bytes);
    Destination->Length = static_cast<USHORT>(Destination->Length + bytes);
    // The terminator goes in only if a whole character of room is left: Length 4, MaximumLength 10
    // and "ab" give Length 8 and a zero at index 4, while with MaximumLength 8 no terminator is
    // written.
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    // Both lengths are byte counts, so their sum is compared with the capacity; on failure nothing
    // is copied.
    if (Destination->Length + Source->Length > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    // A null source leaves the destination empty, with its buffer untouched.
    if (!SourceString) {
        DestinationString->Length = 0;
        return;
    }
    // Copies at most MaximumLength bytes, cutting a longer source short instead of failing.
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                           : DestinationString->MaximumLength;
    memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (Base == 0) Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
    // 34 characters hold the 32 binary digits of the largest ULONG, with room to spare.
    WCHAR digits[34];
    int count = 0;
    // Digits come out least significant first and are reversed when stored; the do loop makes a
    // zero value produce "0".
    do {
        ULONG digit = Value % Base;
        digits[count++] = static_cast<WCHAR>(digit < 10 ? L'0' + digit : L'A' + digit - 10);
        Value /= Base;
    } while (Value);
    // Room for the terminator is required as well: 255 in base 16 gives "FF", Length 4, and needs
    // a MaximumLength of at least 6.
    if (static_cast<size_t>(count) * sizeof(WCHAR) + sizeof(WCHAR) > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < count; ++i) String->Buffer[i] = digits[count - 1 - i];
    String->Buffer[count] = 0;
    String->Length = static_cast<USHORT>(count * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Skips leading white space, takes an optional sign and, with base 0, a 0x, 0o or 0b prefix.
// Parsing stops at the first character that is not a digit of the base, and the call always
// succeeds: " 0x1F" gives 31.
NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
    std::wstring text = from_unicode(String);
    size_t i = 0;
    while (i < text.size() && iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    if (Base == 0) {
        Base = 10;
        if (i + 1 < text.size() && text[i] == L'0') {
            wchar_t p = towlower(text[i + 1]);
            if (p == L'x') Base = 16, i += 2;
            else if (p == L'o') Base = 8, i += 2;
            else if (p == L'b') Base = 2, i += 2;
        }
    }
    // A leading minus negates the result in two's complement at the end, so "-5" yields
    // 0xFFFFFFFB.
    ULONG result = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = towlower(text[i]);
        // Characters are lowered first, so 'F' and 'f' both give 15; any other character maps to
        // 99, which ends the loop for every base.
        ULONG digit = (c >= L'0' && c <= L'9') ? c - L'0' : (c >= L'a' && c <= L'f') ? c - L'a' + 10 : 99;
        if (digit >= Base) break;
        result = result * Base + digit;
    }
    *Value = negative ? static_cast<ULONG>(-static_cast<LONG>(result)) : result;
    return STATUS_SUCCESS;
}

// Compares the converted copies with std::wstring::compare, upper-casing both first when
// CaseInSensitive is set, and folds the result to -1, 0 or 1.
LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    std::wstring a = from_unicode(String1), b = from_unicode(String2);
    if (CaseInSensitive) {
        for (wchar_t& c : a) c = towupper(c);
        for (wchar_t& c : b) c = towupper(c);
    }
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// Frees through ExFreePool, so it suits only strings whose buffer came from the pool; the string
// is left empty in every case.
VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

// Returns the number of leading bytes that match, so equal blocks give Length and a difference in
// the first byte gives 0.
SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
    const auto* a = static_cast<const unsigned char*>(Source1);
    const auto* b = static_cast<const unsigned char*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i]) ++i;
    return i;
}

// Debug output goes to stderr when KMSIM_DEBUG is set.
static void debug_print(PCSTR format, va_list args) {
    // The environment is read once, at the first debug print, so setting KMSIM_DEBUG later in the
    // run has no effect.
    static const bool enabled = getenv("KMSIM_DEBUG") != nullptr;
    if (enabled) vfprintf(stderr, format, args);
}

// Returns 0 whether or not output is enabled.
ULONG __cdecl DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    debug_print(Format, args);
    va_end(args);
    return 0;
}

// The component and level arguments are ignored, and every message goes through the same
// KMSIM_DEBUG switch.
ULONG __cdecl DbgPrintEx(ULONG, ULONG, PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    debug_print(Format, args);
    va_end(args);
    return 0;
}

// fatal aborts the process, so a bug check never returns to the driver.
VOID NTAPI KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    fatal("bug check 0x%08lX (%llx, %llx, %llx, %llx)", (unsigned long)BugCheckCode, (unsigned long long)P1,
          (unsigned long long)P2, (unsigned long long)P3, (unsigned long long)P4);
}

VOID NTAPI KeBugCheck(ULONG BugCheckCode) { KeBugCheckEx(BugCheckCode, 0, 0, 0, 0); }

}  // extern "C"

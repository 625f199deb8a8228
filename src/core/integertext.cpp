/*
 * Turns text into a signed 32-bit number in one pass from left to right: spaces, sign, prefix,
 * then digits up to the end. Hexadecimal and decimal digits are gathered in a 64-bit magnitude
 * with different limits, and the sign is applied last.
 */
#include "core/integertext.h"

namespace {
int hexDigitValue(QChar Character)
{
    const char16_t C = Character.unicode();
    if (C >= u'0' && C <= u'9')
        return C - u'0';
    if (C >= u'a' && C <= u'f')
        return C - u'a' + 10;
    if (C >= u'A' && C <= u'F')
        return C - u'A' + 10;
    return -1;
}

// Only ASCII digits count; QChar::isDigit() would also accept those of other scripts, for which
// subtracting '0' gives a wrong value.
bool isDecimalDigit(QChar Character)
{
    return Character.unicode() >= u'0' && Character.unicode() <= u'9';
}
} // namespace

bool TryParseIntegerText(QStringView Text, qint32 &Value)
{
    Value = 0;
    qsizetype I = 0;
    const qsizetype Length = Text.size();
    while (I < Length && Text[I] == u' ')
        ++I;

    bool Negative = false;
    if (I < Length && (Text[I] == u'+' || Text[I] == u'-')) {
        Negative = Text[I] == u'-';
        ++I;
    }

    bool Hex = false;
    if (I < Length && (Text[I] == u'$' || Text[I] == u'x' || Text[I] == u'X')) {
        Hex = true;
        ++I;
    } else if (I + 1 < Length && Text[I] == u'0' && (Text[I + 1] == u'x' || Text[I + 1] == u'X')) {
        Hex = true;
        I += 2;
    }

    if (I == Length)
        return false; // nothing, or no digit after the sign or the prefix

    if (Hex) {
        // All 32 bits may be used: "$FFFFFFFF" is -1. A sign negates the bit pattern.
        quint64 Magnitude = 0;
        for (; I < Length; ++I) {
            const int Digit = hexDigitValue(Text[I]);
            if (Digit < 0)
                return false;
            Magnitude = Magnitude * 16 + quint64(Digit);
            // Checked after each digit, so the magnitude never outgrows 64 bits however long the
            // text is.
            if (Magnitude > 0xFFFFFFFFull)
                return false;
        }
        const quint32 Bits = quint32(Magnitude);
        // Unsigned subtraction wraps without overflow: "-$FFFFFFFF" gives 1.
        Value = qint32(Negative ? 0u - Bits : Bits);
        return true;
    }

    // Decimal: the signed value must fit, so "-2147483648" reads and "2147483648" does not.
    const quint64 Limit = Negative ? 2147483648ull : 2147483647ull;
    quint64 Magnitude = 0;
    for (; I < Length; ++I) {
        if (!isDecimalDigit(Text[I]))
            return false;
        Magnitude = Magnitude * 10 + quint64(Text[I].unicode() - u'0');
        if (Magnitude > Limit)
            return false;
    }
    // Negated while unsigned, because 2147483648 has no positive qint32 to negate.
    Value = qint32(Negative ? 0u - quint32(Magnitude) : quint32(Magnitude));
    return true;
}

// The result can be ignored: Value is set to 0 first and changed only on success.
qint32 ReadNumberField(QStringView Field)
{
    qint32 Value = 0;
    TryParseIntegerText(Field, Value);
    return Value;
}

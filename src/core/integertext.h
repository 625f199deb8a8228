#pragma once

#include <QStringView>
#include <QtGlobal>

// The one integer-text rule the program reads numbers by (converter fields and stored settings):
// leading spaces, an optional sign, then decimal digits or a hexadecimal prefix ("$", "x", "X",
// "0x", "0X") and hexadecimal digits. Anything else anywhere in the text makes it unreadable.
// A decimal value must fit a signed 32-bit integer; a hexadecimal one may use all 32 bits.
bool TryParseIntegerText(QStringView Text, qint32 &Value);

// The same rule, with an unreadable text counting as 0.
qint32 ReadNumberField(QStringView Field);

// What the converter tool's error output says about why a conversion failed.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// What the converter tool's error output says about why a conversion failed, in the same words
// whichever FFmpeg from 5.1 on wrote it. FFmpeg 6.1 and later put their own prefixes before most
// lines ("[out#0/mp4 @ 0x55d0...] ", "[aost#0:1/aac @ 0x...] [enc:aac @ 0x...] "): no line given
// back holds one.

// The last line of the error output that is neither a status line, nor one FFmpeg prints whatever
// happened (the stream mapping, its encoders' closing figures), nor its closing "Conversion
// failed!"; without its prefixes. Empty when there is none.
QString LastMeaningfulLine(QStringView Output);

// The line that says why the tool failed, one of, in this order:
// - a file that could not be opened, named: "<file>: Invalid data found when processing input"
//   (6.1 and later say "Error opening input files: ..." after naming the file on a line of its
//   own; Source or Destination stands in where no line names it);
// - the last line that ends in a file error of the system ("...: No space left on device"),
//   with the destination named where the tool leaves it out ("Error writing trailer: ...");
// - a stream whose encoder would not open, with the encoder's own words:
//   "Output stream 0:1 (aac): Unsupported channel layout "16 channels"";
// - the last line that reads as an error; the last meaningful line.
// Source and Destination are the paths as the reason should show them.
QString FailureReasonLine(QStringView Output, const QString &Source = QString(),
                          const QString &Destination = QString());

// The encoder the tool said it does not have ("libx264" from "Unknown encoder 'libx264'", in
// the same words from 5.1 on); empty when it named none.
QString MissingEncoder(QStringView Output);

// The codec IDs of a Matroska source's tracks the tool said it cannot read ("V_XYZ" from
// "Unknown/unsupported AVCodecID V_XYZ.", in the same words from 5.1 on), in its order.
QStringList UnreadableCodecIds(QStringView Output);

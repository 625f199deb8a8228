/*
 * These tests check how FFmpeg's console text becomes a duration and a position in milliseconds,
 * and how the short number fields inside it are read. Two tables drive the number reader and the
 * parser with one text per row, including texts cut off in the middle of a stamp. The last test
 * builds a long UTF-8 stream and parses the growing text again after each chunk, comparing the
 * result with the expected stamps and with a single parse of the whole. No state passes from one
 * test to another.
 */
#include <QStringDecoder>
#include <QTest>

#include "core/integertext.h"
#include "engine/tool/progressparser.h"

class tst_ProgressParser : public QObject
{
    Q_OBJECT

private slots:
    void numberField_data();
    void numberField();
    void parse_data();
    void parse();
    void chunkByChunkMatchesWhole();
};

// The accepted form is leading spaces, one optional sign, an optional hex prefix, then digits up
// to the very end. Anything else is unreadable and gives 0.
void tst_ProgressParser::numberField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "42" << true << 42;
    // Leading zeros do not mean octal, which would make this 34. Clock fields such as "08" depend
    // on that.
    QTest::newRow("leading zeros") << "0042" << true << 42;
    QTest::newRow("leading spaces") << "   42" << true << 42;
    QTest::newRow("plus sign") << "+42" << true << 42;
    QTest::newRow("minus sign") << "-42" << true << -42;
    QTest::newRow("spaces before the sign") << "  -7" << true << -7;
    QTest::newRow("largest decimal") << "2147483647" << true << 2147483647;
    // The value is written as a subtraction because 2147483648 does not fit an int, so negating
    // that literal would not give an int constant.
    QTest::newRow("smallest decimal") << "-2147483648" << true << int(-2147483647 - 1);
    // Decimals outside the signed 32-bit range are refused, not wrapped. Hex is treated
    // differently, as the rows further down show.
    QTest::newRow("decimal one above the range") << "2147483648" << false << 0;
    QTest::newRow("decimal one below the range") << "-2147483649" << false << 0;
    QTest::newRow("decimal far out of range") << "99999999999999999999" << false << 0;
    QTest::newRow("dollar hex, upper case") << "$FF" << true << 255;
    QTest::newRow("dollar hex, lower case") << "$ff" << true << 255;
    QTest::newRow("x prefix") << "x1A" << true << 26;
    QTest::newRow("X prefix") << "X1a" << true << 26;
    QTest::newRow("0x prefix") << "0x10" << true << 16;
    QTest::newRow("0X prefix") << "0X10" << true << 16;
    // Hex is taken as a 32-bit pattern and then read as signed, so $FFFFFFFF is -1, and $80000000
    // is accepted although its decimal form 2147483648 is not.
    QTest::newRow("hex uses all 32 bits") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex top bit") << "$80000000" << true << int(-2147483647 - 1);
    // Ten digits are fine here because the value counts, not the length; $100000000 needs a 33rd
    // bit and fails.
    QTest::newRow("hex with leading zeros") << "$00000000FF" << true << 255;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("plus before 0x") << "+0x10" << true << 16;
    QTest::newRow("hex beyond 32 bits") << "$100000000" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("spaces only") << "   " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("dollar only") << "$" << false << 0;
    QTest::newRow("0x without digits") << "0x" << false << 0;
    // Spaces are skipped only at the front. The parser's table relies on this: a hundredths field
    // of "5 " reads as 0.
    QTest::newRow("trailing space") << "42 " << false << 0;
    QTest::newRow("space inside") << "4 2" << false << 0;
    QTest::newRow("space after the sign") << "- 42" << false << 0;
    QTest::newRow("tab is not a space") << "\t42" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("sign after the prefix") << "$-1" << false << 0;
    // Fields cut at fixed places can pick up a separator like this one, and must then read as 0
    // instead of failing the whole stamp.
    QTest::newRow("colon before the digit") << ":0" << false << 0;
    QTest::newRow("point before the digit") << ".5" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("hex letter in a decimal") << "12a" << false << 0;
    QTest::newRow("non-hex letter after a prefix") << "0x1G" << false << 0;
    // Digits of other scripts are not decimal digits here.
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0663") << false << 0;
    QTest::newRow("full-width digit") << QStringLiteral("\uFF11") << false << 0;
}

void tst_ProgressParser::numberField()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(int, value);

    // No row expects 12345, so a failed parse that left the output untouched would show up: on
    // failure it has to be set to 0.
    qint32 Value = 12345;
    QCOMPARE(TryParseIntegerText(text, Value), readable);
    QCOMPARE(Value, value);
    // ReadNumberField() gives no sign of failure; an unreadable text and a real "0" look the same
    // to its caller.
    QCOMPARE(ReadNumberField(text), value);
}

// Both results are in milliseconds: 00:01:30.50 is 90 * 1000 + 50 * 10 = 90500.
void tst_ProgressParser::parse_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<quint32>("duration");
    QTest::addColumn<quint32>("position");

    const QString Header = QStringLiteral(
        "Input #0, matroska,webm, from 'file:/tmp/clip.webm':\n"
        "  Duration: 00:01:30.50, start: 0.000000, bitrate: 1021 kb/s\n");

    QTest::newRow("duration and a stamp in seconds")
        << Header + "size=     12kB time=12.34 bitrate= 8.0kbits/s\r" << 90500u << 12340u;
    QTest::newRow("current FFmpeg status line")
        << Header + "frame=   48 fps=0.0 q=28.0 size=       0kB time=00:00:01.80 bitrate=   0.2kbits/s speed=3.58x\r"
        << 90500u << 1800u;
    // The stamp is read only once the text contains a duration line, so the position stays 0 here.
    QTest::newRow("no duration: the stamp is not read") << QStringLiteral("time=5.00 ") << 0u << 0u;
    QTest::newRow("empty text") << QString() << 0u << 0u;
    QTest::newRow("duration without a stamp") << Header << 90500u << 0u;
    QTest::newRow("the last of several stamps")
        << Header + "time=1.00 bitrate=1\rtime=2.50 bitrate=1\r" << 90500u << 2500u;
    // The first duration wins, whereas for stamps the last one counts.
    QTest::newRow("the first of two durations")
        << "Duration: 00:00:10.00, start\nDuration: 00:00:20.00, start\n" << 10000u << 0u;
    // What unlocks the stamp is the presence of the duration pattern, not a readable value: the
    // duration is 0 and the position still 3200.
    QTest::newRow("duration N/A, the stamp still read")
        << "  Duration: N/A, start: 0.000000\ntime=3.20 bitrate" << 0u << 3200u;
    // Fixed places: the fields read "10", ":0", ":0" and ".0".
    QTest::newRow("three hour digits") << QStringLiteral("Duration: 100:00:00.00, ") << 36000000u << 0u;
    // The seconds field holds just "3" and the hundredths field is empty, giving 60 + 3 seconds.
    QTest::newRow("duration cut off") << QStringLiteral("Duration: 00:01:3") << 63000u << 0u;
    QTest::newRow("duration cut off after the pattern") << QStringLiteral("Duration: ") << 0u << 0u;
    // The hours field is " 0", readable because leading spaces are allowed.
    QTest::newRow("space in the hours field") << QStringLiteral("Duration:  0:01:30.50, ") << 90500u << 0u;
    // Fields go through the same number reader as above, so "$1" is one hour in hex.
    QTest::newRow("hex hours field") << QStringLiteral("Duration: $1:00:00.00, ") << 3600000u << 0u;
    // The stamp is searched for in the whole text, not just after the duration line.
    QTest::newRow("stamp before the duration line")
        << "time=5.00 x\n  Duration: 00:00:10.00, start" << 10000u << 5000u;
    QTest::newRow("stamp with a capital T is no stamp") << Header + "Time=5.00 " << 90500u << 0u;

    // Stamps cut off at the end of the text so far: no fallback to an earlier stamp.
    QTest::newRow("last stamp has no point yet") << Header + "time=12.34 x\rtime=12" << 90500u << 0u;
    // With the point present the seconds count and the missing hundredths are 0. Without it, as in
    // the row above, the position is 0, not the earlier 12340.
    QTest::newRow("last stamp ends at its point") << Header + "time=12.34 x\rtime=12." << 90500u << 12000u;
    // The field is a count of hundredths, not a decimal fraction: "3" is 3 * 10 ms, so 12.3 gives
    // 12030 and not 12300.
    QTest::newRow("one hundredths digit counts tens of ms") << Header + "time=12.3" << 90500u << 12030u;
    // The two-character field is "5 ", which is unreadable because of its trailing space, so only
    // the 12 seconds remain.
    QTest::newRow("hundredths field with a trailing space") << Header + "time=12.5 " << 90500u << 12000u;
    QTest::newRow("stamp right at the end") << Header + "time=" << 90500u << 0u;
    QTest::newRow("point right after the equals sign") << Header + "time=.50" << 90500u << 500u;
    // The next point after this stamp belongs to "speed=1.5x" and must not be taken for the
    // stamp's own.
    QTest::newRow("point found in a later line")
        << Header + "time=N/A bitrate=N/A\nspeed=1.5x" << 90500u << 0u;

    // Stamps written as hours:minutes:seconds.
    QTest::newRow("hours:minutes:seconds") << Header + "time=00:01:02.50 " << 90500u << 62500u;
    QTest::newRow("hours count") << Header + "time=01:00:00.00 " << 90500u << 3600000u;
    QTest::newRow("clock cut off before its point") << Header + "time=00:01:0" << 90500u << 0u;
    // 62 seconds plus 5 hundredths: 62000 + 50.
    QTest::newRow("clock cut off after its point") << Header + "time=00:01:02.5" << 90500u << 62050u;
    // A bad part costs only itself; the 2 seconds still count.
    QTest::newRow("unreadable clock part reads 0") << Header + "time=00:xx:02.00 " << 90500u << 2000u;

    // Status lines as FFmpeg 7.1 and 9.0 write them (copied from runs of 7.1.5 and 9.0.2): sizes
    // in KiB, "elapsed=" after the speed (8.0 and later), and "time=N/A" until every output
    // stream has written (7.x) or for a while in the middle (9.0), which must never take the
    // position back to an earlier point or to zero.
    const QString Header9 = QStringLiteral(
        "Input #0, matroska,webm, from 'file:/tmp/wtv-s/corrupt.webm':\n"
        "  Duration: 00:00:10.01, start: 0.000000, bitrate: 1721 kb/s\n");
    QTest::newRow("7.1: sizes in KiB")
        << Header + "frame=  155 fps= 61 q=25.0 size=     768KiB time=00:00:06.12 bitrate=1028.1kbits/s speed=2.42x    \r"
        << 90500u << 6120u;
    // The closing line repeats the stamp of the line before it, so the position stays at 7010.
    QTest::newRow("7.1: the closing line, Lsize in KiB")
        << Header + "frame=  202 fps= 67 q=25.0 size=     768KiB time=00:00:07.01 bitrate= 897.0kbits/s speed=2.32x    \r"
                    "frame=  250 fps= 72 q=-1.0 Lsize=    1556KiB time=00:00:07.01 bitrate=1817.3kbits/s speed=2.01x    \n"
        << 90500u << 7010u;
    // There is no earlier stamp to fall back on, so the position is 0.
    QTest::newRow("7.1: N/A before any stream has written")
        << Header + "frame=    0 fps=0.0 q=0.0 size=       0KiB time=N/A bitrate=N/A speed=N/A    \r"
                    "frame=    1 fps=1.0 q=25.0 size=       0KiB time=N/A bitrate=N/A speed=N/A    \r"
        << 90500u << 0u;
    QTest::newRow("7.1: N/A after a stamp keeps that stamp")
        << Header + "frame=    0 fps=0.0 q=0.0 size=       0KiB time=N/A bitrate=N/A speed=N/A    \r"
                    "frame=    1 fps=1.0 q=23.0 size=       0KiB time=00:00:00.04 bitrate=   9.6kbits/s speed=0.0399x    \r"
                    "frame=   34 fps= 22 q=25.0 size=     256KiB time=N/A bitrate=N/A speed=N/A    \r"
        << 90500u << 40u;
    // The elapsed clock also has colons and a point and comes later in the line, but only "time="
    // marks a stamp. The duration of 10.01 s gives 10010.
    QTest::newRow("9.0: elapsed after the speed")
        << Header9 + "frame=   42 fps= 41 q=25.0 size=       0KiB time=00:00:02.75 bitrate=   0.1kbits/s speed=2.71x elapsed=0:00:01.01    \r"
        << 10010u << 2750u;
    // The position of 11920 lies past the duration of 10010 and is handed on as it is.
    QTest::newRow("9.0: sound only, elapsed after the speed")
        << Header9 + "size=       0KiB time=00:00:11.92 bitrate=   0.0kbits/s speed=23.8x elapsed=0:00:00.50    \r"
        << 10010u << 11920u;
    QTest::newRow("9.0: N/A in the middle keeps the stamp before it")
        << Header9 + "frame=   12 fps=7.8 q=20.0 size=       0KiB time=00:00:05.86 bitrate=   0.1kbits/s speed=3.82x elapsed=0:00:01.53    \r"
                     "frame=   39 fps= 19 q=25.0 size=     512KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:02.04    \r"
        << 10010u << 5860u;
    // The search has to go back over each N/A stamp in turn, not over just one.
    QTest::newRow("9.0: several N/A stamps in a row keep the stamp before them")
        << Header9 + "frame=   12 fps=7.8 q=20.0 size=       0KiB time=00:00:05.86 bitrate=   0.1kbits/s speed=3.82x elapsed=0:00:01.53    \r"
                     "frame=   39 fps= 19 q=25.0 size=     512KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:02.04    \r"
                     "frame=   41 fps= 19 q=25.0 size=     512KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:02.54    \r"
        << 10010u << 5860u;
    QTest::newRow("9.0: the stamp after an N/A counts again")
        << Header9 + "frame=   39 fps= 19 q=25.0 size=     512KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:02.04    \r"
                     "frame=   43 fps= 20 q=-1.0 Lsize=     572KiB time=00:00:06.43 bitrate= 728.2kbits/s speed=3.04x elapsed=0:00:02.11    \n"
        << 10010u << 6430u;
    // A lone "N" is already enough to fall back to the earlier stamp, unlike a number cut off
    // before its point, which reads as 0.
    QTest::newRow("N/A cut off at the end keeps the stamp before it")
        << Header9 + "frame=   12 fps=7.8 q=20.0 size=       0KiB time=00:00:05.86 bitrate=   0.1kbits/s speed=3.82x elapsed=0:00:01.53    \r"
                     "frame=   39 fps= 19 q=25.0 size=     512KiB time=N"
        << 10010u << 5860u;

    // 32-bit unsigned arithmetic that wraps.
    QTest::newRow("negative seconds wrap") << Header + "time=-1.00 " << 90500u << quint32(0u - 1000u);
    // 4294968 * 1000 = 4294968000, and less 2^32 = 4294967296 that leaves 704.
    QTest::newRow("large seconds wrap") << Header + "time=4294968.00 " << 90500u << 704u;
    QTest::newRow("position beyond the duration kept") << Header + "time=100.00 " << 90500u << 100000u;
}

void tst_ProgressParser::parse()
{
    QFETCH(QString, output);
    QFETCH(quint32, duration);
    QFETCH(quint32, position);

    // No row expects 77, so both outputs must be written on each call, even for an empty text.
    quint32 Position = 77;
    quint32 Duration = 77;
    // The position comes before the duration in this call, the reverse of the table's columns.
    // Both are quint32 references, so a swap would compile.
    ParseProgress(output, Position, Duration);
    QCOMPARE(Duration, duration);
    QCOMPARE(Position, position);
}

// The runner parses the whole text after every chunk: whatever the chunk boundaries, a complete
// status line always reads as its own stamp, and the end result is that of the whole text.
void tst_ProgressParser::chunkByChunkMatchesWhole()
{
    // The "é" takes two bytes in UTF-8, so the one-byte chunks split it.
    QByteArray Stream = "Input #0, matroska,webm, from 'file:/home/émilie/clip.webm':\n"
                        "  Duration: 00:02:05.40, start: 0.000000, bitrate: 812 kb/s\n"
                        "Stream mapping: Stream #0:0 -> #0:0 (vp9 (native) -> h264 (libx264))\n";
    QList<qsizetype> LineEnds;
    QList<quint32> Stamps;
    for (int Line = 0; Line < 300; ++Line) {
        const quint32 Ms = quint32(Line) * 410;
        Stream += QStringLiteral("frame=%1 fps= 30 q=28.0 size=%2kB time=%3:%4:%5.%6 bitrate=2046.0kbits/s speed=1.2x\r")
                      .arg(Line, 5)
                      .arg(Line * 8, 8)
                      .arg(Ms / 3600000, 2, 10, QChar(u'0'))
                      .arg(Ms / 60000 % 60, 2, 10, QChar(u'0'))
                      .arg(Ms / 1000 % 60, 2, 10, QChar(u'0'))
                      .arg(Ms % 1000 / 10, 2, 10, QChar(u'0'))
                      .toUtf8();
        // Now and then a log line without a stamp follows the status line. The position must stay
        // at the stamp before it, and its dash and quotes are more multi-byte characters to split.
        if (Line % 50 == 7)
            Stream += "[libx264 @ 0x55d5] frame skipped — «note»\n";
        // The ends are byte offsets, taken after any log line, because the chunks below are cut in
        // bytes and not in characters.
        LineEnds << Stream.size();
        Stamps << Ms;
    }

    // With size 1 each line end falls on a chunk end, so all stamps are checked. Size 7 cuts lines
    // at shifting places, and 4096 brings many lines at once.
    for (const qsizetype ChunkSize : {1, 7, 4096}) {
        // The decoder keeps an unfinished character until the next chunk brings the rest; decoding
        // each chunk separately would yield replacement characters. Each chunk size starts with a
        // fresh one.
        QStringDecoder Decoder(QStringDecoder::Utf8);
        QString Output;
        quint32 Position = 0;
        quint32 Duration = 0;
        qsizetype NextLine = 0;
        for (qsizetype At = 0; At < Stream.size(); At += ChunkSize) {
            const qsizetype End = qMin(At + ChunkSize, Stream.size());
            Output.append(Decoder.decode(QByteArrayView(Stream).sliced(At, End - At)));
            ParseProgress(Output, Position, Duration);
            // Ends that fell inside the chunk are skipped, because newer text already follows
            // them.
            while (NextLine < LineEnds.size() && LineEnds[NextLine] < End)
                ++NextLine;
            // The stamp is compared only when the text stops exactly at a line end. In between, a
            // cut stamp such as "time=00:01:0" may rightly read as 0.
            if (NextLine < LineEnds.size() && LineEnds[NextLine] == End) {
                QCOMPARE(Duration, 125400u);
                QCOMPARE(Position, Stamps[NextLine]);
            }
        }
        quint32 WholePosition = 0;
        quint32 WholeDuration = 0;
        ParseProgress(QString::fromUtf8(Stream), WholePosition, WholeDuration);
        // Equal texts show that the chunked decoding lost nothing, so a difference in the numbers
        // below would come from the parsing.
        QCOMPARE(Output, QString::fromUtf8(Stream));
        QCOMPARE(Position, WholePosition);
        QCOMPARE(Duration, WholeDuration);
        // This ties the result to the known 122590, since the two parses could agree on a wrong
        // value.
        QCOMPARE(WholePosition, Stamps.last());
    }
}

// Only text is handled here, so no application object is created.
QTEST_APPLESS_MAIN(tst_ProgressParser)
#include "tst_progressparser.moc"

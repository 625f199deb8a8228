// The reader of an H.264 track's first key frame, on clusters built here block by block.
#include <QTest>

#include "engine/source/firstkeyframe.h"
#include "testsupport.h"

namespace {
// The sets x264 writes for Constrained Baseline 1.3, and the record they make.
const QByteArray SequenceSet = QByteArray::fromHex("6742c00dda0507ec044000000300400001f403c50aa8");
// The low five bits of a unit's first byte give its type: 0x68 is 8, a picture parameter set; 0x67
// above is 7, a sequence parameter set; 0x65 below is 5, a slice of a key picture.
const QByteArray PictureSet = QByteArray::fromHex("68ce0fc8");
const QByteArray Slice = QByteArray::fromHex("65888400ffee");
// Profile, constraints and level (42 c0 0d) repeat bytes 1 to 3 of the sequence set. Each set
// follows its 16-bit length, 0x0016 for 22 bytes and 0x0004 for 4, so a change to either set must
// be made here too.
const QByteArray Record = QByteArray::fromHex(
    "0142c00dffe100166742c00dda0507ec044000000300400001f403c50aa801000468ce0fc8");

// Size goes to EbmlElement as the size to declare, so a row can state one that differs from the
// bytes present, such as 1000, or EbmlUnknownSize.
QByteArray Cluster(const QByteArray &Children, qint64 Size = -2)
{
    return EbmlElement(0x1F43B675, EbmlElement(0xE7, QByteArray(1, 0)) + Children, Size);
}

QByteArray BlockHead(int Track, quint8 Flags)
{
    // The track number is a one-byte EBML number whose top bit marks its length, so track 1 is
    // 0x81 and Track must stay below 127. Two bytes of relative time and the flags follow.
    return QByteArray(1, char(0x80 | Track)) + QByteArray(2, 0) + char(Flags);
}

QByteArray SimpleBlock(int Track, quint8 Flags, const QByteArray &Frame)
{
    return EbmlElement(0xA3, BlockHead(Track, Flags) + Frame);
}

// A Block inside a group has no key flag. The frame counts as a key frame when the group holds no
// ReferenceBlock (0xFB), which is what References switches.
QByteArray BlockGroup(int Track, const QByteArray &Frame, bool References)
{
    return EbmlElement(0xA0, EbmlElement(0xA1, BlockHead(Track, 0) + Frame)
                             + (References ? EbmlElement(0xFB, QByteArray(1, char(0xF0))) : QByteArray()));
}

// The literal needs its explicit length, because a QByteArray made from the pointer alone would
// end at the first zero byte.
QByteArray StartCodes(const QList<QByteArray> &Units, const QByteArray &Code = QByteArray("\0\0\0\1", 4))
{
    QByteArray Frame;
    for (const QByteArray &Unit : Units)
        Frame += Code + Unit;
    return Frame;
}

QByteArray Lengths(const QList<QByteArray> &Units)
{
    QByteArray Frame;
    for (const QByteArray &Unit : Units) {
        const quint32 Length = quint32(Unit.size());
        // The empty QByteArray makes the following + append bytes; without it the chars would be
        // added as integers. A unit of 22 bytes gets 00 00 00 16.
        Frame += char(Length >> 24) + QByteArray() + char(Length >> 16 & 0xFF) + char(Length >> 8 & 0xFF)
                 + char(Length & 0xFF);
        Frame += Unit;
    }
    return Frame;
}

// Built from the constants above, which must stay defined before it: objects at this level are
// initialized in the order they appear.
const QByteArray KeyFrame = StartCodes({SequenceSet, PictureSet, Slice});
const QByteArray OtherFrame = StartCodes({QByteArray::fromHex("419a0011")});
} // namespace

class tst_FirstKeyFrame : public QObject
{
    Q_OBJECT

private slots:
    void keyFrame_data();
    void keyFrame();
    void everyCutIsRead();
};

void tst_FirstKeyFrame::keyFrame_data()
{
    QTest::addColumn<QByteArray>("clusters");
    QTest::addColumn<bool>("found");      // the first key block of track 1 was read
    QTest::addColumn<bool>("startCodes"); // its units follow start codes
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("start codes of 4 bytes, as browsers write them")
        << Cluster(SimpleBlock(1, 0x80, KeyFrame)) << true << true << Record;
    // The two zero bytes after the sequence set belong to the padding before the next start code,
    // so the expected record still gives its length as 22, not 24.
    QTest::newRow("start codes of 3 bytes, zero bytes after the sets")
        << Cluster(SimpleBlock(1, 0x80, StartCodes({SequenceSet + QByteArray(2, 0), PictureSet, Slice},
                                                   QByteArray("\0\0\1", 3))))
        << true << true << Record;
    QTest::newRow("4-byte lengths") << Cluster(SimpleBlock(1, 0x80, Lengths({SequenceSet, PictureSet, Slice}))) << true
                                    << false << Record;
    // The chop comes before the block is wrapped, so the block is whole and only the last length
    // is wrong: it says 4 with 3 bytes left.
    QTest::newRow("a length past the frame")
        << Cluster(SimpleBlock(1, 0x80, Lengths({SequenceSet, PictureSet}).chopped(1))) << false << false << QByteArray();
    QTest::newRow("a BlockGroup without a reference")
        << Cluster(BlockGroup(1, KeyFrame, false)) << true << true << Record;
    QTest::newRow("a BlockGroup with a reference, then a key SimpleBlock")
        << Cluster(BlockGroup(1, OtherFrame, true) + SimpleBlock(1, 0x80, KeyFrame)) << true << true << Record;
    QTest::newRow("a frame before the first key frame")
        << Cluster(SimpleBlock(1, 0, OtherFrame) + SimpleBlock(1, 0x80, KeyFrame)) << true << true << Record;
    // The other track's set is cut to 4 bytes, so reading it by mistake could not give the
    // expected record.
    QTest::newRow("another track's key frame first")
        << Cluster(SimpleBlock(2, 0x80, StartCodes({SequenceSet.left(4)})) + SimpleBlock(1, 0x80, KeyFrame)) << true
        << true << Record;
    QTest::newRow("only another track") << Cluster(SimpleBlock(2, 0x80, KeyFrame)) << false << false << QByteArray();
    QTest::newRow("no key frame") << Cluster(SimpleBlock(1, 0, OtherFrame) + BlockGroup(1, OtherFrame, true)) << false
                                  << false << QByteArray();
    // Found and record are separate answers: the key frame is read, but without both kinds of set
    // the record is empty.
    QTest::newRow("a key frame without parameter sets")
        << Cluster(SimpleBlock(1, 0x80, StartCodes({Slice}))) << true << true << QByteArray();
    QTest::newRow("no picture parameter set")
        << Cluster(SimpleBlock(1, 0x80, StartCodes({SequenceSet, Slice}))) << true << true << QByteArray();
    // 0x82 is the key flag 0x80 with the Xiph lacing bits 0x02; the zero byte is the lace's frame
    // count less one. Even a lace of one frame is refused.
    QTest::newRow("laced (Xiph)") << Cluster(SimpleBlock(1, 0x82, QByteArray(1, 0) + KeyFrame)) << false << false
                                  << QByteArray();
    QTest::newRow("laced (EBML)") << Cluster(SimpleBlock(1, 0x86, QByteArray(1, 0) + KeyFrame)) << false << false
                                  << QByteArray();
    QTest::newRow("the key frame in the second cluster, after Cues")
        << Cluster(SimpleBlock(2, 0x80, OtherFrame)) + EbmlElement(0x1C53BB6B, QByteArray(10, 0))
               + Cluster(SimpleBlock(1, 0x80, KeyFrame))
        << true << true << Record;
    // With no size to go by, the first cluster ends only where the ID of the next one appears.
    QTest::newRow("clusters of unknown size")
        << Cluster(SimpleBlock(1, 0, OtherFrame), EbmlUnknownSize) + Cluster(SimpleBlock(1, 0x80, KeyFrame), EbmlUnknownSize)
        << true << true << Record;
    // The three missing bytes are the slice's; both sets are still there in full, yet a partial
    // block must not count.
    QTest::newRow("the cluster cut in its key block")
        << Cluster(SimpleBlock(1, 0x80, KeyFrame)).chopped(3) << false << false << QByteArray();
    QTest::newRow("a cluster larger than the bytes, no key frame in them")
        << Cluster(SimpleBlock(1, 0, OtherFrame), 1000) << false << false << QByteArray();
    // 0x1A45DFA3 opens a new EBML document. The key frame behind it is complete and of track 1, so
    // only stopping at that header gives the expected answer.
    QTest::newRow("a new segment before any key frame")
        << Cluster(SimpleBlock(1, 0, OtherFrame), EbmlUnknownSize) + EbmlElement(0x1A45DFA3, QByteArray(4, 0))
               + Cluster(SimpleBlock(1, 0x80, KeyFrame))
        << false << false << QByteArray();
    QTest::newRow("an element of unknown size in the cluster")
        << Cluster(EbmlElement(0xA3, BlockHead(1, 0x80) + KeyFrame, EbmlUnknownSize)) << false << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << false << QByteArray();
}

void tst_FirstKeyFrame::keyFrame()
{
    QFETCH(QByteArray, clusters);
    QFETCH(bool, found);
    QFETCH(bool, startCodes);
    QFETCH(QByteArray, record);
    // A copy of exactly its own length, so that the address sanitizer sees any read past it.
    const QByteArray Bytes(clusters.constData(), clusters.size());
    const std::optional<TKeyFrameSets> Sets = FirstKeyFrameSets(Bytes, 1);
    QCOMPARE(Sets.has_value(), found);
    // Reached without sets only when the row expects none, so the startCodes and record columns of
    // such rows are not compared.
    if (!Sets)
        return;
    QCOMPARE(Sets->StartCodes, startCodes);
    QCOMPARE(RecordOfSets(*Sets).toHex(), record.toHex());
}

void tst_FirstKeyFrame::everyCutIsRead()
{
    // Every cut of two clusters ends in an answer, and only a whole key block gives its sets.
    const QByteArray Whole = Cluster(SimpleBlock(2, 0x80, OtherFrame)) + Cluster(SimpleBlock(1, 0x80, KeyFrame));
    // The key block is the last thing in the last cluster, so it is complete only at the full
    // length. Anything appended to Whole would make this end wrong.
    const qsizetype KeyBlockEnd = Whole.size();
    for (qsizetype Length = 0; Length <= Whole.size(); ++Length) {
        const QByteArray Cut(Whole.constData(), Length);
        const std::optional<TKeyFrameSets> Sets = FirstKeyFrameSets(Cut, 1);
        QCOMPARE(Sets.has_value(), Length == KeyBlockEnd);
    }
}

QTEST_APPLESS_MAIN(tst_FirstKeyFrame)
#include "tst_firstkeyframe.moc"

// How many files of a batch convert at the same time: as many as the machine's cores and memory
// hold, given what each conversion uses.
#pragma once

#include <QtGlobal>

#include <optional>

struct TSourceHeader;
struct TSourceBlocks;

// What one conversion keeps busy while it runs.
struct TConversionCost {
    double Cores = 1;    // cores its tool keeps busy on average
    qint64 Memory = 0;   // bytes its tool holds
};

// The machine a batch runs on.
struct TMachine {
    int Cores = 1;
    qint64 Memory = 0; // 0: unknown
};

// The machine this program runs on (its CPU affinity counts), or the one set below.
TMachine ThisMachine();
// Makes the batches that follow plan for Machine instead (a one-core machine runs one file at a
// time), or for this machine again with std::nullopt. For tests and benchmarks.
void SetBatchMachine(std::optional<TMachine> Machine);

// What converting a source with this head costs, from its picture size and whether its
// pictures are copied or encoded, and with a walk of its blocks (Blocks) from its frame rate.
TConversionCost CostOf(const TSourceHeader &Header, const TSourceBlocks *Blocks = nullptr);

// Whether one more conversion costing Next may start beside those running (whose costs add up
// to Running, Count of them): the first always may; the others while their cores fit the machine
// and their memory half of it.
bool HasRoomFor(const TMachine &Machine, const TConversionCost &Running, int Count, const TConversionCost &Next);

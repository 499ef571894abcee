/* An open-addressing table of fixed-size records, keyed by a 64-bit hash:
   the snapshot's names and directories and the log's entries each keep one.
   Every record begins with its key; a key of 0 marks a free slot. The table
   lives on the heap and doubles while it is more than half full, so a search
   ends soon; when memory cannot be had, an insert fails and the table stays
   as it was. */
#ifndef UNLOADRX_HASHTABLE_H
#define UNLOADRX_HASHTABLE_H

#include "platform/platform.h"

namespace unloadrx::path {

struct HashTable {
    BYTE *pSlots;       /* NULL before the first insert */
    DWORD dwRecordSize; /* bytes a record takes, its key first */
    DWORD dwSlots;      /* a power of two */
    DWORD dwCount;
};

/* An empty table of records of dwRecordSize bytes (a multiple of 8). */
void InitHashTable(HashTable *pTable, DWORD dwRecordSize);

/* The record of qwKey (never 0), or NULL when there is none. */
void *FindRecord(const HashTable *pTable, unsigned long long qwKey);

/* The record of qwKey: the one there, or a new one, all zero but its key.
   NULL when it is new and memory for it cannot be had. A pointer stays
   good until the next insert. */
void *InsertRecord(HashTable *pTable, unsigned long long qwKey);

/* The records one after another, in no particular order: the first one
   from slot *pdwSlot on (start at 0), which moves *pdwSlot past it; NULL
   after the last. No insert may come between two calls. */
void *NextRecord(const HashTable *pTable, DWORD *pdwSlot);

/* Its memory given back: empty again, of the same records. */
void FreeHashTable(HashTable *pTable);

/* A block of records of any size one after another, on the heap: room for
   cbMore bytes past the cbUsed of *ppBlock (*pcbSize bytes, NULL before the
   first), doubling it as needed. 0 when memory cannot be had; the block then
   stays as it was. */
int GrowBlock(BYTE **ppBlock, DWORD *pcbSize, DWORD cbUsed, DWORD cbMore);
void FreeBlock(BYTE **ppBlock, DWORD *pcbSize);
}  // namespace unloadrx::path
#endif

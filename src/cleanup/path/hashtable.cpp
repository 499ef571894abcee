#include "cleanup/path/hashtable.h"

namespace unloadrx::path {

/* A first table of this many slots costs a few KB and is never grown by a
   small list. */
constexpr DWORD FIRST_SLOTS = 256;
/* Slots a 32-bit process can address at all; a table stops growing there. */
constexpr DWORD MOST_SLOTS = 0x10000000;

static unsigned long long KeyAt(const HashTable *pTable, DWORD dwSlot)
{
    return *reinterpret_cast<const unsigned long long *>(pTable->pSlots +
                                                         (SIZE_T)dwSlot * pTable->dwRecordSize);
}

/* The slot of qwKey, or the free slot where it would go. */
static DWORD SlotOf(const HashTable *pTable, unsigned long long qwKey)
{
    DWORD dwMask = pTable->dwSlots - 1;
    DWORD dwSlot = (DWORD)qwKey & dwMask;

    while (KeyAt(pTable, dwSlot) != qwKey && KeyAt(pTable, dwSlot) != 0)
        dwSlot = (dwSlot + 1) & dwMask;
    return dwSlot;
}

static void *RecordAt(const HashTable *pTable, DWORD dwSlot)
{
    return pTable->pSlots + (SIZE_T)dwSlot * pTable->dwRecordSize;
}

void InitHashTable(HashTable *pTable, DWORD dwRecordSize)
{
    pTable->pSlots = NULL;
    pTable->dwRecordSize = dwRecordSize;
    pTable->dwSlots = 0;
    pTable->dwCount = 0;
}

void *FindRecord(const HashTable *pTable, unsigned long long qwKey)
{
    DWORD dwSlot;

    if (pTable->pSlots == NULL)
        return NULL;
    dwSlot = SlotOf(pTable, qwKey);
    return KeyAt(pTable, dwSlot) == qwKey ? RecordAt(pTable, dwSlot) : NULL;
}

/* Moves every record into a table of dwSlots slots: 0 when its memory cannot
   be had, and the old one stays. */
static int Resize(HashTable *pTable, DWORD dwSlots)
{
    HashTable grown = *pTable;
    SIZE_T cbSize = (SIZE_T)dwSlots * pTable->dwRecordSize;
    DWORD i;

    if (dwSlots > MOST_SLOTS || cbSize / dwSlots != pTable->dwRecordSize)
        return 0;
    grown.pSlots = static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbSize));
    if (grown.pSlots == NULL)
        return 0;
    grown.dwSlots = dwSlots;
    for (i = 0; pTable->pSlots != NULL && i < pTable->dwSlots; i++) {
        unsigned long long qwKey = KeyAt(pTable, i);
        const BYTE *pFrom = static_cast<const BYTE *>(RecordAt(pTable, i));
        BYTE *pTo;
        DWORD b;

        if (qwKey == 0)
            continue;
        pTo = static_cast<BYTE *>(RecordAt(&grown, SlotOf(&grown, qwKey)));
        for (b = 0; b < pTable->dwRecordSize; b++)
            pTo[b] = pFrom[b];
    }
    if (pTable->pSlots != NULL)
        HeapFree(GetProcessHeap(), 0, pTable->pSlots);
    *pTable = grown;
    return 1;
}

void *InsertRecord(HashTable *pTable, unsigned long long qwKey)
{
    DWORD dwSlot;

    if (pTable->pSlots != NULL) {
        dwSlot = SlotOf(pTable, qwKey);
        if (KeyAt(pTable, dwSlot) == qwKey)
            return RecordAt(pTable, dwSlot);
    }
    /* More than half full: a search would grow long, so the table grows. */
    if (pTable->pSlots == NULL ? !Resize(pTable, FIRST_SLOTS)
                               : (pTable->dwCount + 1) * 2 > pTable->dwSlots &&
                                     !Resize(pTable, pTable->dwSlots * 2))
        return NULL;
    dwSlot = SlotOf(pTable, qwKey);
    *reinterpret_cast<unsigned long long *>(RecordAt(pTable, dwSlot)) = qwKey;
    pTable->dwCount++;
    return RecordAt(pTable, dwSlot);
}

void *NextRecord(const HashTable *pTable, DWORD *pdwSlot)
{
    while (*pdwSlot < pTable->dwSlots) {
        BYTE *pRecord = pTable->pSlots + (SIZE_T)(*pdwSlot)++ * pTable->dwRecordSize;

        if (*reinterpret_cast<const unsigned long long *>(pRecord) != 0)
            return pRecord;
    }
    return NULL;
}

void FreeHashTable(HashTable *pTable)
{
    if (pTable->pSlots != NULL)
        HeapFree(GetProcessHeap(), 0, pTable->pSlots);
    InitHashTable(pTable, pTable->dwRecordSize);
}

constexpr DWORD FIRST_BLOCK_BYTES = 4096;
constexpr DWORD MOST_BLOCK_BYTES = 0x40000000;

int GrowBlock(BYTE **ppBlock, DWORD *pcbSize, DWORD cbUsed, DWORD cbMore)
{
    DWORD cbSize = *pcbSize != 0 ? *pcbSize : FIRST_BLOCK_BYTES;
    BYTE *pBlock;
    DWORD i;

    while (cbSize - cbUsed < cbMore) {
        if (cbSize > MOST_BLOCK_BYTES)
            return 0;
        cbSize *= 2;
    }
    if (cbSize == *pcbSize)
        return 1;
    pBlock = static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbSize));
    if (pBlock == NULL)
        return 0;
    for (i = 0; i < cbUsed; i++)
        pBlock[i] = (*ppBlock)[i];
    if (*ppBlock != NULL)
        HeapFree(GetProcessHeap(), 0, *ppBlock);
    *ppBlock = pBlock;
    *pcbSize = cbSize;
    return 1;
}

void FreeBlock(BYTE **ppBlock, DWORD *pcbSize)
{
    if (*ppBlock != NULL)
        HeapFree(GetProcessHeap(), 0, *ppBlock);
    *ppBlock = NULL;
    *pcbSize = 0;
}
}  // namespace unloadrx::path

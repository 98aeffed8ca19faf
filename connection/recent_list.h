#pragma once
#include <cstdint>

#include "product/product_key.h"

// The user's list of recent connection texts, most recent first, kept in the registry.

const uint32_t RECENT_LIST_SLOTS = 20;
const uint32_t RECENT_LIST_SLOT_SIZE = 256;
const uint32_t RECENT_LIST_BLOCK_SIZE = RECENT_LIST_SLOTS * RECENT_LIST_SLOT_SIZE;

// How long an update waits for another process's update of the list before it goes ahead anyway.
const uint32_t RECENT_LIST_LOCK_WAIT_MS = 5000;

// Puts `entry` (null or empty: none) at the head of the list, drops older entries equal to it
// whatever their letter case, and rewrites the list; `output`, when given, is a block of
// RECENT_LIST_BLOCK_SIZE bytes that receives the list, one NUL-filled slot per entry. With neither,
// it only makes sure that the key exists. False when the key could not be created or opened.
bool updateRecentList(const char* entry, char* output);

// The same on a key of the caller's choice under HKEY_CURRENT_USER, so that tests can work on a
// key of their own.
bool updateRecentListAt(const char* keyPath, const char* entry, char* output);

// Copies a text into a slot when it fits with its NUL; otherwise the slot is left empty and the
// result is false. Reads no further into `text` than a slot could hold.
bool copyToSlot(char (&slot)[RECENT_LIST_SLOT_SIZE], const char* text);

// The name of value `number`: its decimal text.
void formatValueName(uint32_t number, char (&name)[8]);

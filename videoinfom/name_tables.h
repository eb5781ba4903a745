// The rows of the naming tables, each sorted by key at compile time and searched by binary
// search, and a view on every table for the tests that guard its contents. Internal to the
// component unit; header-only helpers plus constant data: any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "videoinfom/names.h"

template <typename Key, typename Value>
struct KeyedRow {
  Key key;
  Value value;
};

using ContainerRow = KeyedRow<std::string_view, std::string_view>;
using TypeRow = KeyedRow<GUID, TypeName>;
using WaveFormatRow = KeyedRow<uint16_t, std::string_view>;
using AudioCodeRow = KeyedRow<uint32_t, std::string_view>;
using CodecRow = KeyedRow<std::string_view, std::string_view>;
using LanguageRow = KeyedRow<uint32_t, std::string_view>;

// Tables are written in the order that reads best and put in key order here, so that nobody
// has to keep a GUID table sorted by hand.
template <typename Row, std::size_t N>
consteval std::array<Row, N> SortedByKey(std::array<Row, N> rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  return rows;
}

// False when a key occurs twice; binary search would silently return only one of the rows.
template <typename Row, std::size_t N>
consteval bool KeysUnique(const std::array<Row, N>& sorted) {
  return std::adjacent_find(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
           return a.key == b.key;
         }) == sorted.end();
}

template <typename Row, std::size_t N, typename Key>
constexpr const Row* FindByKey(const std::array<Row, N>& sorted, const Key& key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const Row& row, const Key& k) { return row.key < k; });
  return it != sorted.end() && it->key == key ? &*it : nullptr;
}

std::span<const ContainerRow> ContainerRows();
// The rows added for today's extensions, kept apart from the transcribed table.
std::span<const ContainerRow> AddedContainerRows();
std::span<const TypeRow> MajorTypeRows();
std::span<const TypeRow> SubTypeRows();
std::span<const WaveFormatRow> WaveFormatRows();
// The rows added for today's audio codes, kept apart from the transcribed table.
std::span<const AudioCodeRow> AddedAudioCodeRows();
std::span<const CodecRow> CodecRows();
// The rows added for today's codes, kept apart from the transcribed table.
std::span<const CodecRow> AddedCodecRows();
std::span<const LanguageRow> LanguageRows();

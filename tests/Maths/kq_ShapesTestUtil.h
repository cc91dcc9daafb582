// Test helpers for forms: room for the 16-bit pairs of edges and faces.
#ifndef KQ_SHAPESTESTUTIL_H
#define KQ_SHAPESTESTUTIL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kq_Shapes.h"

// Room for edges or face pairs (pairs of 16-bit numbers).
struct EdgeArray {
  std::vector<uint16_t> words;
  EdgeArray() = default;
  explicit EdgeArray(size_t n) : words(2 * n) {}
  void resize(size_t n) { words.resize(2 * n); }
  kqEdge* data() { return (kqEdge*)words.data(); }
  kqEdge& operator[](size_t i) { return data()[i]; }
  const kqEdge& operator[](size_t i) const { return ((const kqEdge*)words.data())[i]; }
  size_t size() const { return words.size() / 2; }
};

#endif

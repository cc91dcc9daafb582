// The vertex-format key (see kq_VertexFormat.h).
#include "kq_VertexFormat.h"

// Expands a key into an ordered list of vertex elements. AddElements appends elements of one kind
// and advances the count and byte offset it shares with its caller, so the order of the calls in
// kq_VertexFormatLayout is the order in the vertex. kq_VertexFormatSize takes its answer from that
// list, while VertexFormatToFVF reads the key's fields directly.
static void AddElements(kqVertexElement* elements, int* count, uint16_t* offset, uint8_t kind,
                        uint32_t how_many, uint8_t bytes, uint8_t dwords) {
  for (uint32_t i = 0; i < how_many; ++i) {
    kqVertexElement* e = &elements[(*count)++];
    e->kind = kind;
    e->index = (uint8_t)i;
    e->dwords = dwords;
    e->bytes = bytes;
    e->offset = *offset;
    *offset = (uint16_t)(*offset + bytes);
  }
}

int kq_VertexFormatLayout(kqVertexFormat key, kqVertexElement* elements) {
  int count = 0;
  uint16_t offset = 0;
  AddElements(elements, &count, &offset, KQ_VE_RHW_POSITION, kq_VertexFormatRhwCount(key), 16, 4);
  AddElements(elements, &count, &offset, KQ_VE_FLOAT3, kq_VertexFormatFloat3Count(key), 12, 3);

  const uint32_t shorts = kq_VertexFormatShortCount(key);
  if (shorts) {
    // Three values count as 2 dwords but take 6 bytes, and the next offset follows the bytes.
    const uint8_t dwords = shorts <= 2 ? 1 : shorts <= 4 ? 2 : 0;
    AddElements(elements, &count, &offset, KQ_VE_SHORTS, 1, (uint8_t)(2 * shorts), dwords);
  }

  const uint32_t weights = kq_VertexFormatWeights(key);
  // With one float3 and W = 3, SKIN_B lies at offset 12 and SKIN_A at 16. W = 5 to 7 adds neither.
  if (weights == 3 || weights == 4) AddElements(elements, &count, &offset, KQ_VE_SKIN_B, 1, 4, 1);
  if (weights >= 1 && weights <= 4) AddElements(elements, &count, &offset, KQ_VE_SKIN_A, 1, 4, 1);

  const bool packed_normals = (key & KQ_VF_PACKED_NORMALS) != 0;
  AddElements(elements, &count, &offset, KQ_VE_NORMAL, kq_VertexFormatNormalCount(key),
              packed_normals ? 4 : 12, packed_normals ? 1 : 3);
  AddElements(elements, &count, &offset, KQ_VE_COLOUR, kq_VertexFormatColourCount(key), 4, 1);
  const bool packed_coords = (key & KQ_VF_PACKED_COORDS) != 0;
  AddElements(elements, &count, &offset, KQ_VE_COORDS, kq_VertexFormatCoordCount(key),
              packed_coords ? 4 : 8, packed_coords ? 1 : 2);
  return count;
}

uint32_t kq_VertexFormatSize(kqVertexFormat key) {
  kqVertexElement elements[KQ_VERTEX_ELEMENTS_MAX];
  const int count = kq_VertexFormatLayout(key, elements);
  // Elements lie without gaps, so the end of the last is the size: key 0x1001 has 16 + 8 = 24
  // bytes.
  return count ? (uint32_t)elements[count - 1].offset + elements[count - 1].bytes : 0;
}

uint32_t VertexFormatToFVF(kqVertexFormat key) {
  // Indexed by W, whose three bits can also hold 5 to 7; the bound below keeps those out of the
  // table.
  static const uint32_t skinned[5] = {KQ_FVF_XYZ, KQ_FVF_XYZB1, KQ_FVF_XYZB2, KQ_FVF_XYZB3,
                                      KQ_FVF_XYZB4};
  const uint32_t weights = kq_VertexFormatWeights(key);
  uint32_t fvf;
  if (kq_VertexFormatIsPretransformed(key))
    fvf = KQ_FVF_XYZRHW;
  else
    fvf = weights <= 4 ? skinned[weights] : KQ_FVF_XYZ;
  if (kq_VertexFormatNormalCount(key)) fvf |= KQ_FVF_NORMAL;
  const uint32_t colours = kq_VertexFormatColourCount(key);
  if (colours == 1) fvf |= KQ_FVF_DIFFUSE;
  if (colours == 2) fvf |= KQ_FVF_DIFFUSE | KQ_FVF_SPECULAR;
  return fvf | (kq_VertexFormatCoordCount(key) << KQ_FVF_TEXCOUNT_SHIFT);
}

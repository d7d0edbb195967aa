// The n-d array file writer.
#include <climits>
#include <cstdio>

#include "array/kelcuarray_dops.hpp"
#include "util/defs.hpp"
#include "util/messages.hpp"

namespace ruvidez {

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data) {
  if (fp == nullptr) {
    util::print_message("fwrite_ndarray: fp=NULL\n");
    return kelcu_failure;
  }
  if (shape == nullptr || data == nullptr) {
    util::print_message("fwrite_ndarray: shape=NULL or data=NULL\n");
    return kelcu_failure;
  }
  // Entries of at most 2^31 - 1 can overflow 64 bits from the third one on;
  // such a product can never match a data length, so it saturates.
  long count = 1;
  for (int i = 0; i < shape->length; ++i) {
    const int d = shape->data[i];
    if (d <= 0) {
      count = 0;
    } else if (count != 0 && count > LONG_MAX / d) {
      count = LONG_MAX;
    } else {
      count = count * d;
    }
  }
  if (static_cast<long>(data->length) != count) {
    util::print_message("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                        static_cast<long>(data->length), count);
    return kelcu_failure;
  }

  const int rank = shape->length;
  bool complete = std::fwrite(&rank, sizeof(int), 1, fp) == 1;
  if (rank > 0) {
    const size_t n = static_cast<size_t>(rank);
    complete = std::fwrite(shape->data, sizeof(int), n, fp) == n && complete;
    if (count != 0) {
      const size_t m = static_cast<size_t>(data->length);
      complete = std::fwrite(data->data, sizeof(T), m, fp) == m && complete;
    }
  }
  // A write into the stream's buffer succeeds even on a full disk; flushing
  // makes the status cover the bytes still buffered.
  complete = std::fflush(fp) == 0 && complete;
  return complete ? kelcu_success : kelcu_failure;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

}  // namespace ruvidez

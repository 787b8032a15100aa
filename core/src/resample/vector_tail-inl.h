// The tail of a vector row kernel: the last vector of a row may hold more
// lanes than the row has left, and a full store there would write past the
// row's end. Included by each per-target kernel file once per target (the
// guard toggles with HWY_TARGET_TOGGLE, as Highway's own -inl headers do).
#if defined(SWATHMEND_RESAMPLE_VECTOR_TAIL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SWATHMEND_RESAMPLE_VECTOR_TAIL_INL_H_
#undef SWATHMEND_RESAMPLE_VECTOR_TAIL_INL_H_
#else
#define SWATHMEND_RESAMPLE_VECTOR_TAIL_INL_H_
#endif

#include <cstddef>
#include <cstring>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace swathmend::detail::HWY_NAMESPACE {

// Stores the first `count` lanes of `values` at `to`: the whole vector when
// it has no more lanes than that, otherwise through a buffer, so that nothing
// beyond `count` lanes is written.
template <class D>
HWY_INLINE void StoreFirstLanes(D d, hwy::HWY_NAMESPACE::Vec<D> values,
                                hwy::HWY_NAMESPACE::TFromD<D>* to, std::size_t count) {
  namespace hn = hwy::HWY_NAMESPACE;
  if (count >= hn::Lanes(d)) {
    hn::StoreU(values, d, to);
    return;
  }
  HWY_ALIGN hn::TFromD<D> lanes[hn::MaxLanes(d)];
  hn::Store(values, d, lanes);
  std::memcpy(to, lanes, count * sizeof(lanes[0]));
}

}  // namespace swathmend::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard

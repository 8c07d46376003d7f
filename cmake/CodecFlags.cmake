# Flags every codec target is built with: no exceptions or RTTI, exact floating point (no fused
# multiply-add contraction, no fast-math), hidden symbols, warnings on.
function(bft8_codec_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -ffp-contract=off -fvisibility=hidden
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE BFT8_BUILDING_LIBRARY)
endfunction()

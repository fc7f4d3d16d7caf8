if(CAMPAIGN_DESK_ASAN AND CAMPAIGN_DESK_TSAN)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(CAMPAIGN_DESK_FUZZ AND CAMPAIGN_DESK_TSAN)
  message(FATAL_ERROR "The fuzz build uses AddressSanitizer, which cannot be combined with ThreadSanitizer")
endif()

if(CAMPAIGN_DESK_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CAMPAIGN_DESK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz build: every library carries libFuzzer's coverage hooks and both
# sanitizers; only the targets themselves link libFuzzer's main.
if(CAMPAIGN_DESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

#pragma once
// The output's format, told by its name: .gz, .zst, .xz and .bz2 in any
// case are written compressed, every other name as plain text.

#include <memory>
#include <string_view>

#include "formats/member_codec.hpp"

namespace plovex {

using MakeCodec = std::unique_ptr<MemberCodec> (*)();

// The codec maker of the output named `name`, or nullptr for plain text.
MakeCodec codec_for_name(std::string_view name) noexcept;

}  // namespace plovex

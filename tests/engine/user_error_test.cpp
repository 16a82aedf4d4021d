// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/user_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varento {
namespace {

// DescribeFailure takes an exception_ptr, so it can describe whatever was thrown, even an int,
// which has no what() and gets the bare message.
TEST(DescribeFailure, says_in_spanish_what_each_kind_of_exception_means) {
  // The standard library composes the text of a system_error from "hilo" and the system's own
  // words, which vary by platform; the expected message therefore takes what() from this same
  // object.
  const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again), "hilo");
  const struct {
    std::exception_ptr failure;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(UserError("Falta el valor de x")), "Falta el valor de x"},
      {std::make_exception_ptr(std::bad_alloc()), "No hay memoria suficiente para terminar la orden"},
      {std::make_exception_ptr(std::bad_array_new_length()), "No hay memoria suficiente para terminar la orden"},
      {std::make_exception_ptr(refused),
       std::string("El sistema no concedió un recurso necesario (un hilo de ejecución u otro): ") + refused.what()},
      {std::make_exception_ptr(std::out_of_range("posición 7")), "Error inesperado: posición 7"},
      {std::make_exception_ptr(42), "Error inesperado"},
  };
  // The match is exact: a UserError passes unchanged, while an unforeseen exception gets a prefix.
  for (const auto& c : cases) EXPECT_EQ(DescribeFailure(c.failure), c.message);
}

}  // namespace
}  // namespace varento

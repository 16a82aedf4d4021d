// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/user_error.h"

#include <cassert>
#include <new>
#include <system_error>

namespace varento {

std::string DescribeFailure(std::exception_ptr failure) {
  assert(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return "No hay memoria suficiente para terminar la orden";
  } catch (const std::system_error& e) {
    return std::string("El sistema no concedió un recurso necesario (un hilo de ejecución u otro): ") + e.what();
  } catch (const std::exception& e) {
    return std::string("Error inesperado: ") + e.what();
  } catch (...) {
    return "Error inesperado";
  }
}

}  // namespace varento

#pragma once

// The in-house exception tree. An exception carries no text: its type is its message.
//
// Throw convention: always BOOST_THROW_EXCEPTION(vantrel::fatal_error()). It records the
// function signature, the source file and the line, and wraps the object so that
// boost::current_exception() captures it with its dynamic type and boost::rethrow_exception()
// throws it again, on any thread.

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace vantrel {

// Bases that are only caught by have protected constructors, so nobody throws them.
class exception : public boost::exception, public std::exception {
protected:
    exception() = default;
};

class logic_error : public exception {
protected:
    logic_error() = default;
};

class domain_error : public logic_error {
protected:
    domain_error() = default;
};

class runtime_error : public exception {};
class fatal_error : public runtime_error {};
class communication_failure : public exception {};
class sync_queue_disabled : public exception {};

// The configuration file.
class open_file_failure : public exception {};
class nonsupport_version : public exception {};
class convertible_version : public exception {};
class defective_config : public exception {};

// An error value with its category, outside the in-house tree. The description is the
// category's text for the value, behind "context: " when a context is given.
class system_error : public boost::system::system_error {
public:
    system_error(int value, const boost::system::error_category& category)
        : boost::system::system_error(value, category) {}
    system_error(int value, const boost::system::error_category& category, const std::string& context)
        : boost::system::system_error(value, category, context) {}
};

}  // namespace vantrel

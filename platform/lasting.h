// A global that is never destroyed. Every run of the program would otherwise
// register an exit-time destructor for each global string, map or store, and
// run it at exit, only to hand memory back that the exit frees anyway:
//
//     lasting<std::string> root_keep;
//     std::string &root = root_keep.make();
#pragma once

#include <new>
#include <utility>

template <class T> struct lasting {
	alignas(T) unsigned char room[sizeof(T)];  // storage for the value, not text

	template <class... A> T &make(A &&...args)
	{
		return *::new (static_cast<void *>(room)) T(std::forward<A>(args)...);
	}
};

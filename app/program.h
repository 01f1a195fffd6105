// The program's five windows, one instance each, reachable by name from every window.
#pragma once

#include <memory>

class Form1;
class Form2;
class Form3;
class Form5;
class Forming;

// Owns the window instances for one run. The running program has exactly one; each test
// makes a fresh one so it starts from a newly started program's state.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    static Program *current();

    std::unique_ptr<Form1> form1;
    std::unique_ptr<Form2> form2;
    std::unique_ptr<Form3> form3;
    std::unique_ptr<Form5> form5;
    std::unique_ptr<Forming> forming;
};

Form1 &form1();
Form2 &form2();
Form3 &form3();
Form5 &form5();
Forming &forming();

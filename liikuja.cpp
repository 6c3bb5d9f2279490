// liikuja: a point moving through the plane by a constant step.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

// A vector in the plane. It never changes after construction: adding
// two vectors makes a new one.
class Vektor {
    double xKomponent;
    double yKomponent;

public:
    Vektor(double x, double y) : xKomponent(x), yKomponent(y) {}

    double x() { return xKomponent; }
    double y() { return yKomponent; }

    // The caller owns the returned vector.
    Vektor* liida(Vektor* teine) {
        return new Vektor(teine->x() + xKomponent, teine->y() + yKomponent);
    }
};

// A point that owns its position and its step and moves by one step at a time.
class Liikuja {
    Vektor* asukoht = nullptr;
    Vektor* samm = nullptr;

public:
    Liikuja(double x, double y, double sammX, double sammY) {
        // Held until the step exists, so that a failed allocation of the step
        // does not leak the position.
        std::unique_ptr<Vektor> algus(new Vektor(x, y));
        samm = new Vektor(sammX, sammY);
        asukoht = algus.release();
    }

    ~Liikuja() {
        delete asukoht;
        delete samm;
    }

    // A copy would delete the same vectors twice.
    Liikuja(const Liikuja&) = delete;
    Liikuja& operator=(const Liikuja&) = delete;

    void teeSamm() {
        // The new position exists before the old one goes, so a failed
        // allocation leaves the mover where it was.
        Vektor* uus = asukoht->liida(samm);
        delete asukoht;
        asukoht = uus;
    }

    void tryki() {
        std::cout << "(" << asukoht->x() << ", " << asukoht->y() << " - " << samm->x() << ", "
                  << samm->y() << ")" << std::endl;
    }
};

int main() {
    Liikuja* liikuja = new Liikuja(3, 3, 4, 2);

    // A failed write leaves its reason in errno: the failed stream makes no
    // further calls, and the steps after it only allocate and free. Cleared
    // first so that a stale value is never reported.
    errno = 0;
    for (int i = 0; i <= 9; ++i) {
        liikuja->teeSamm();
        liikuja->tryki();
    }
    int kirjutusViga = errno;
    delete liikuja;

    if (!std::cout) {
        std::cerr << "liikuja: cannot write standard output";
        if (kirjutusViga != 0) {
            std::cerr << ": " << std::strerror(kirjutusViga);
        }
        std::cerr << std::endl;
        return 1;
    }
    return 0;
}

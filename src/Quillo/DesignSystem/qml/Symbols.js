// The symbols of the HUD and the main window, drawn by SymbolIcon, by the
// names the views use. Our own drawings on a 24 x 24 grid. Each symbol is a
// list of parts painted in order:
//   fill: true      fill the path
//   stroke: w       stroke the path w grid units wide (round caps and joins)
//   erase: true     cut the part out of what is already painted
// This table is the one place that maps a symbol name to its drawing.
.pragma library

const symbols = {
    "house": [
        { d: "M3 11.2 L12 3.6 L21 11.2", stroke: 1.8 },
        { d: "M5.6 9.4 L5.6 19.6 Q5.6 20.6 6.6 20.6 L17.4 20.6 Q18.4 20.6 18.4 19.6 L18.4 9.4", stroke: 1.8 },
        { d: "M10 20.6 L10 14.6 L14 14.6 L14 20.6", stroke: 1.8 }
    ],
    "gearshape": [
        { d: "M10.4 2.6 L13.6 2.6 L14.2 5.3 L16.1 6.4 L18.7 5.5 L20.3 8.3 L18.3 10.1 L18.3 13.9 L20.3 15.7 L18.7 18.5 L16.1 17.6 L14.2 18.7 L13.6 21.4 L10.4 21.4 L9.8 18.7 L7.9 17.6 L5.3 18.5 L3.7 15.7 L5.7 13.9 L5.7 10.1 L3.7 8.3 L5.3 5.5 L7.9 6.4 L9.8 5.3 Z", stroke: 1.7 },
        { d: "M9 12 A3 3 0 1 0 15 12 A3 3 0 1 0 9 12 Z", stroke: 1.7 }
    ],
    "globe": [
        { d: "M2.8 12 A9.2 9.2 0 1 0 21.2 12 A9.2 9.2 0 1 0 2.8 12 Z", stroke: 1.6 },
        { d: "M12 2.8 Q7.4 7.4 7.4 12 Q7.4 16.6 12 21.2 Q16.6 16.6 16.6 12 Q16.6 7.4 12 2.8 Z", stroke: 1.6 },
        { d: "M2.8 12 L21.2 12 M4.4 7.4 L19.6 7.4 M4.4 16.6 L19.6 16.6", stroke: 1.6 }
    ],
    "doc.text": [
        { d: "M6.5 2.8 L14 2.8 L19 7.8 L19 19.2 Q19 21.2 17 21.2 L6.5 21.2 Q4.5 21.2 4.5 19.2 L4.5 4.8 Q4.5 2.8 6.5 2.8 Z", stroke: 1.6 },
        { d: "M14 2.8 L14 7.8 L19 7.8", stroke: 1.6 },
        { d: "M8 11.6 L15.5 11.6 M8 14.8 L15.5 14.8 M8 18 L12.5 18", stroke: 1.6 }
    ],
    "chevron.left.forwardslash.chevron.right": [
        { d: "M7.4 6.6 L2.4 12 L7.4 17.4 M16.6 6.6 L21.6 12 L16.6 17.4", stroke: 1.9 },
        { d: "M14.2 4.4 L9.8 19.6", stroke: 1.9 }
    ],
    "arrow.up.forward": [
        { d: "M6 18 L17.6 6.4", stroke: 2.2 },
        { d: "M8.4 5.8 L18.2 5.8 L18.2 15.6", stroke: 2.2 }
    ],
    "arrow.triangle.2.circlepath": [
        { d: "M5.2 10.6 A7 7 0 0 1 17.6 7.6", stroke: 1.9 },
        { d: "M20.6 5 L20 10.6 L14.8 8.6 Z", fill: true },
        { d: "M18.8 13.4 A7 7 0 0 1 6.4 16.4", stroke: 1.9 },
        { d: "M3.4 19 L4 13.4 L9.2 15.4 Z", fill: true }
    ],
    "arrow.up.circle.fill": [
        { d: "M2 12 A10 10 0 1 0 22 12 A10 10 0 1 0 2 12 Z", fill: true },
        { d: "M12 17 L12 7.6 M7.9 11.6 L12 7.4 L16.1 11.6", stroke: 2.4, erase: true }
    ],
    "arrow.trianglehead.2.clockwise": [
        { d: "M4.6 10.4 A7.6 7.6 0 0 1 17.2 6.4", stroke: 1.9 },
        { d: "M20.4 3.6 L20.6 9.6 L14.8 8.6 Z", fill: true },
        { d: "M19.4 13.6 A7.6 7.6 0 0 1 6.8 17.6", stroke: 1.9 },
        { d: "M3.6 20.4 L3.4 14.4 L9.2 15.4 Z", fill: true }
    ],
    "exclamationmark.triangle.fill": [
        { d: "M10.3 3.6 Q12 0.9 13.7 3.6 L22.3 18.4 Q23.9 21.2 20.6 21.2 L3.4 21.2 Q0.1 21.2 1.7 18.4 Z", fill: true },
        { d: "M12 7.8 L12 13.4", stroke: 2.4, erase: true },
        { d: "M10.6 17.2 A1.4 1.4 0 1 0 13.4 17.2 A1.4 1.4 0 1 0 10.6 17.2 Z", fill: true, erase: true }
    ],
    "keyboard": [
        { d: "M4 5.5 L20 5.5 Q22.5 5.5 22.5 8 L22.5 16 Q22.5 18.5 20 18.5 L4 18.5 Q1.5 18.5 1.5 16 L1.5 8 Q1.5 5.5 4 5.5 Z", stroke: 1.6 },
        { d: "M5.5 9.5 L6.5 9.5 M9 9.5 L10 9.5 M12.5 9.5 L13.5 9.5 M16 9.5 L17 9.5 M5.5 12.5 L6.5 12.5 M9 12.5 L10 12.5 M12.5 12.5 L13.5 12.5 M16 12.5 L17 12.5 M8 15.5 L16 15.5", stroke: 1.6 }
    ],
    "computermouse": [
        { d: "M12 2.5 Q18.5 2.5 18.5 9 L18.5 15 Q18.5 21.5 12 21.5 Q5.5 21.5 5.5 15 L5.5 9 Q5.5 2.5 12 2.5 Z", stroke: 1.6 },
        { d: "M12 2.5 L12 9.5 M5.5 9.5 L18.5 9.5", stroke: 1.6 }
    ],
    "xmark": [
        { d: "M6 6 L18 18 M18 6 L6 18", stroke: 2.2 }
    ],
    "waveform": [
        { d: "M4 10 L4 14 M8 6 L8 18 M12 3 L12 21 M16 7 L16 17 M20 10 L20 14", stroke: 2 }
    ],
    "doc.on.doc": [
        { d: "M8 3.5 L17 3.5 Q19.5 3.5 19.5 6 L19.5 16", stroke: 1.8 },
        { d: "M6.5 7 L14 7 Q16 7 16 9 L16 19 Q16 21 14 21 L6.5 21 Q4.5 21 4.5 19 L4.5 9 Q4.5 7 6.5 7 Z", stroke: 1.8 }
    ],
    "sparkles": [
        { d: "M10 3 Q11 10 17 11 Q11 12 10 19 Q9 12 3 11 Q9 10 10 3 Z", fill: true },
        { d: "M18 2 Q18.5 5 21 5.5 Q18.5 6 18 9 Q17.5 6 15 5.5 Q17.5 5 18 2 Z", fill: true },
        { d: "M18 15 Q18.4 17.4 20.5 18 Q18.4 18.6 18 21 Q17.6 18.6 15.5 18 Q17.6 17.4 18 15 Z", fill: true }
    ],
    "info.circle.fill": [
        { d: "M2 12 A10 10 0 1 0 22 12 A10 10 0 1 0 2 12 Z", fill: true },
        { d: "M12 11 L12 17.2", stroke: 2.4, erase: true },
        { d: "M10.6 7.3 A1.4 1.4 0 1 0 13.4 7.3 A1.4 1.4 0 1 0 10.6 7.3 Z", fill: true, erase: true }
    ],
    "checkmark.circle.fill": [
        { d: "M2 12 A10 10 0 1 0 22 12 A10 10 0 1 0 2 12 Z", fill: true },
        { d: "M7.5 12.3 L10.7 15.5 L16.6 8.8", stroke: 2.2, erase: true }
    ],
    "clock.arrow.circlepath": [
        { d: "M5.14 7.75 A8.5 8.5 0 1 0 10.3 3.79", stroke: 1.7 },
        { d: "M7.6 4.4 L10.8 1.4 L11.8 5.6 Z", fill: true },
        { d: "M12.5 7.8 L12.5 12.3 L15.6 14.2", stroke: 1.7 }
    ],
    "circle": [
        { d: "M3 12 A9 9 0 1 0 21 12 A9 9 0 1 0 3 12 Z", stroke: 1.6 }
    ],
    "bolt.fill": [
        { d: "M13.8 1.8 L4.6 13.4 Q4 14.2 5 14.2 L11 14.2 L9.6 22 Q9.5 22.6 10.1 22 L19.4 10.5 Q20 9.8 19 9.8 L13 9.8 L14.4 2.3 Q14.5 1.2 13.8 1.8 Z", fill: true }
    ],
    "chevron.down": [
        { d: "M5 9 L12 16 L19 9", stroke: 2.4 }
    ],
    "mic": [
        { d: "M12 2.5 Q15.5 2.5 15.5 6 L15.5 11.5 Q15.5 15 12 15 Q8.5 15 8.5 11.5 L8.5 6 Q8.5 2.5 12 2.5 Z", stroke: 1.7 },
        { d: "M5.5 11 Q5.5 18 12 18 Q18.5 18 18.5 11 M12 18 L12 21.5 M8.5 21.5 L15.5 21.5", stroke: 1.7 }
    ],
    "mic.fill": [
        { d: "M12 2 Q16 2 16 6 L16 11.5 Q16 15.5 12 15.5 Q8 15.5 8 11.5 L8 6 Q8 2 12 2 Z", fill: true },
        { d: "M5.5 11 Q5.5 18.3 12 18.3 Q18.5 18.3 18.5 11 M12 18.3 L12 21.5 M8.5 21.5 L15.5 21.5", stroke: 1.9 }
    ],
    "arrow.left": [
        { d: "M20 12 L4.5 12 M10.5 5.5 L4 12 L10.5 18.5", stroke: 2.2 }
    ],
    "checkmark": [
        { d: "M4.5 12.5 L9.5 17.5 L19.5 6.5", stroke: 2.4 }
    ],
    "text.viewfinder": [
        { d: "M3 8 L3 5.5 Q3 3 5.5 3 L8 3 M16 3 L18.5 3 Q21 3 21 5.5 L21 8 M21 16 L21 18.5 Q21 21 18.5 21 L16 21 M8 21 L5.5 21 Q3 21 3 18.5 L3 16", stroke: 1.7 },
        { d: "M7.5 9 L16.5 9 M7.5 12 L16.5 12 M7.5 15 L13 15", stroke: 1.7 }
    ],
    "pencil.line": [
        { d: "M15.5 3.5 L19.5 7.5 L8.5 18.5 L3.5 19.5 L4.5 14.5 Z", stroke: 1.7 },
        { d: "M13.5 5.5 L17.5 9.5", stroke: 1.7 },
        { d: "M12 21 L21 21", stroke: 1.7 }
    ],
    "plus": [
        { d: "M12 4.5 L12 19.5 M4.5 12 L19.5 12", stroke: 2.2 }
    ],
    "translate": [
        { d: "M2.5 5 L11.5 5 M7 2.5 L7 5 M9.5 5 Q8.5 10.5 3.5 13 M5 8 Q7 11.5 11 12.5", stroke: 1.6 },
        { d: "M12 21.5 L16.5 10 L21 21.5 M13.6 17.5 L19.4 17.5", stroke: 1.7 }
    ],
    "character.book.closed": [
        { d: "M6.5 2.5 L19.5 2.5 L19.5 18 L6.5 18 Q4.5 18 4.5 20 Q4.5 21.5 6.5 21.5 L19.5 21.5 M4.5 20 L4.5 4.5 Q4.5 2.5 6.5 2.5", stroke: 1.7 },
        { d: "M9 14.5 L12 6.5 L15 14.5 M10.1 11.7 L13.9 11.7", stroke: 1.6 }
    ],
    "hare.fill": [
        { d: "M3.5 15.5 Q3.5 10.2 10 10 Q13.6 9.9 15.2 11.2 Q16 8.8 18.4 8.8 Q21.6 8.8 21.6 12 Q21.6 13.8 19.8 14.6 L18.6 15.1 Q19.4 17 19.4 18.6 Q19.4 19.8 18.2 19.8 L7.6 19.8 Q3.5 19.8 3.5 15.5 Z", fill: true },
        { d: "M16.6 9.6 Q14.2 5.6 14.6 3.4 Q15 2 16.2 2.8 Q18 4.2 18.6 8.9 Z", fill: true },
        { d: "M18.4 8.9 Q18.2 4.8 19.4 3.4 Q20.4 2.4 21 3.8 Q21.6 6 20.2 9.4 Z", fill: true },
        { d: "M18.7 11.6 A0.9 0.9 0 1 0 18.71 11.6 Z", fill: true, erase: true },
        { d: "M1.8 14.6 A1.6 1.6 0 1 0 1.81 14.6 Z", fill: true }
    ],
    "scalemass": [
        { d: "M8.6 5.2 L15.4 5.2 Q16.8 5.2 17.1 6.6 L20.4 19.4 Q20.8 21 19.2 21 L4.8 21 Q3.2 21 3.6 19.4 L6.9 6.6 Q7.2 5.2 8.6 5.2 Z", stroke: 1.7 },
        { d: "M9.6 5.2 A2.4 2.4 0 1 1 14.4 5.2", stroke: 1.7 }
    ],
    "star.fill": [
        { d: "M12 2.2 L14.9 8.3 L21.5 9.1 L16.6 13.6 L17.9 20.2 L12 16.9 L6.1 20.2 L7.4 13.6 L2.5 9.1 L9.1 8.3 Z", fill: true, stroke: 1.2 }
    ],
    "arrow.clockwise": [
        { d: "M18.6 13.4 A7 7 0 1 1 15.6 6", stroke: 2 },
        { d: "M13.4 2.4 L19.4 5.4 L14.4 9.6 Z", fill: true }
    ],
    "exclamationmark.triangle": [
        { d: "M10.5 4.2 Q12 1.8 13.5 4.2 L21.4 17.8 Q22.8 20.4 19.9 20.4 L4.1 20.4 Q1.2 20.4 2.6 17.8 Z", stroke: 1.7 },
        { d: "M12 8.8 L12 13.6", stroke: 2 },
        { d: "M10.9 16.9 A1.1 1.1 0 1 0 13.1 16.9 A1.1 1.1 0 1 0 10.9 16.9 Z", fill: true }
    ],
    "chevron.left": [
        { d: "M15 4.5 L7.5 12 L15 19.5", stroke: 2.4 }
    ],
    "gauge.medium": [
        { d: "M3.5 17 A8.5 8.5 0 1 1 20.5 17", stroke: 1.8 },
        { d: "M12 15.5 L12 8.5", stroke: 2 },
        { d: "M10.4 15.5 A1.6 1.6 0 1 0 13.6 15.5 A1.6 1.6 0 1 0 10.4 15.5 Z", fill: true }
    ],
    "square.and.arrow.down": [
        { d: "M8.5 8.5 L6.5 8.5 Q4.5 8.5 4.5 10.5 L4.5 19 Q4.5 21 6.5 21 L17.5 21 Q19.5 21 19.5 19 L19.5 10.5 Q19.5 8.5 17.5 8.5 L15.5 8.5", stroke: 1.7 },
        { d: "M12 2.5 L12 15 M8.2 11.4 L12 15.2 L15.8 11.4", stroke: 1.8 }
    ],
    "square.and.arrow.up": [
        { d: "M8.5 8.5 L6.5 8.5 Q4.5 8.5 4.5 10.5 L4.5 19 Q4.5 21 6.5 21 L17.5 21 Q19.5 21 19.5 19 L19.5 10.5 Q19.5 8.5 17.5 8.5 L15.5 8.5", stroke: 1.7 },
        { d: "M12 15 L12 2.8 M8.2 6.4 L12 2.6 L15.8 6.4", stroke: 1.8 }
    ],
    "pencil": [
        { d: "M15.5 3.5 L20.5 8.5 L8.5 20.5 L3.5 20.5 L3.5 15.5 Z", stroke: 1.8 },
        { d: "M13 6 L18 11", stroke: 1.8 }
    ],
    "trash": [
        { d: "M3.5 6 L20.5 6 M9 6 L9 3.5 L15 3.5 L15 6", stroke: 1.7 },
        { d: "M5.5 6 L6.6 19.4 Q6.8 21 8.4 21 L15.6 21 Q17.2 21 17.4 19.4 L18.5 6", stroke: 1.7 },
        { d: "M10 10 L10 17 M14 10 L14 17", stroke: 1.6 }
    ],
    "textformat.abc": [
        { d: "M1.5 17 L5 7 L8.5 17 M2.7 13.6 L7.3 13.6", stroke: 1.6 },
        { d: "M10.5 7 L10.5 17 L13.2 17 Q15.4 17 15.4 14.6 Q15.4 12.2 13.2 12.2 L10.5 12.2 M10.5 12.2 L12.8 12.2 Q14.8 12.2 14.8 9.6 Q14.8 7 12.8 7 L10.5 7", stroke: 1.5 },
        { d: "M22.5 9.2 Q21.6 7.8 20.2 7.8 Q17.4 7.8 17.4 12.4 Q17.4 17 20.2 17 Q21.6 17 22.5 15.6", stroke: 1.5 }
    ]
};

function parts(name) {
    return symbols[name] || [];
}

function has(name) {
    return symbols[name] !== undefined;
}
